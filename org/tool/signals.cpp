// Reading and writing calibration objects by name.
#include "tool/calls.h"
#include "tool/methods.h"

namespace ostrel {

// def get_sig(self, sig, *args, **kwargs):                              71
Ref get_sig(int& line, const Bound& a) {
    PyObject* self = a[0];
    PyObject* sig = a[1];
    line = 72; if (ne(call_method(attr(self, s::recoder), s::get_state), k::two)) {  // if self.recoder.get_state() != 2:
    line = 73;     call_method(self, s::start_mse);                     //     self.start_mse()
               }
    line = 74; Ref res = call_method(attr(self, s::module), s::get_calibration_object, sig);  // res = self.module.get_calibration_object(sig)
    line = 75; if (eq(text(type_of(res)), str(s::scalar_class))) {      // if str(type(res)) == "<class '...ScalarCalibrationObject'>":
    line = 76;     return attr(res, s::value);                          //     return res.value
               }                                                        // else:
    line = 78; return call_method(attr(res, s::values), s::tolist);     //     return res.values.tolist()
}

// def set_sig(self, sig, val, *args, **kwargs):                         80
Ref set_sig(int& line, const Bound& a) {
    PyObject* self = a[0];
    PyObject* sig = a[1];
    PyObject* val = a[2];
    line = 81; if (ne(call_method(attr(self, s::recoder), s::get_state), k::two)) {  // if self.recoder.get_state() != 2:
    line = 82;     call_method(self, s::start_mse);                     //     self.start_mse()
               }
    line = 83; if (eq(type_of(val), reinterpret_cast<PyObject*>(&PyList_Type))) {  // if type(val) == list:
    line = 84;     Ref array = call_method(global(a, s::np), s::array, val);  //     self.module.get_calibration_object(sig).values = np.array(val)
                   set_attr(call_method(attr(self, s::module), s::get_calibration_object, sig), s::values, array);
               } else {                                                 // else:
    line = 86;     Ref number = to_float(val);                          //     self.module.get_calibration_object(sig).value = float(val)
                   set_attr(call_method(attr(self, s::module), s::get_calibration_object, sig), s::value, number);
               }
    return none();
}

}  // namespace ostrel
