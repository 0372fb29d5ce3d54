// Reading and writing calibration objects by name.
#include "frame/calls.h"
#include "tool/methods.h"

namespace ostrel {

// def get_sig(self, sig, *args, **kwargs):                              71
Ref get_sig(Frame& f) {
    PyObject* self = f[0];
    PyObject* sig = f[1];
    f.line = 72; if (ne(call_method(attr(self, s::recoder), s::get_state), k::two)) {  // if self.recoder.get_state() != 2:
    f.line = 73;     call_method(self, s::start_mse);                     //     self.start_mse()
                 }
    f.line = 74; Ref res = call_method(attr(self, s::module), s::get_calibration_object, sig);  // res = self.module.get_calibration_object(sig)
    f.line = 75; if (is_scalar_class(type_of(res))) {
                                                                          // if str(type(res)) == "<class '...ScalarCalibrationObject'>":
    f.line = 76;     return attr(res, s::value);                          //     return res.value
                 }                                                        // else:
    f.line = 78; return call_method(attr(res, s::values), s::tolist);     //     return res.values.tolist()
}

// def set_sig(self, sig, val, *args, **kwargs):                         80
Ref set_sig(Frame& f) {
    PyObject* self = f[0];
    PyObject* sig = f[1];
    PyObject* val = f[2];
    f.line = 81; if (ne(call_method(attr(self, s::recoder), s::get_state), k::two)) {  // if self.recoder.get_state() != 2:
    f.line = 82;     call_method(self, s::start_mse);                     //     self.start_mse()
                 }
    f.line = 83; if (class_equals(type_of(val), &PyList_Type)) {         // if type(val) == list:
    f.line = 84;     Ref array = call_method(global(f, s::np), s::array, val);  //     self.module.get_calibration_object(sig).values = np.array(val)
                     set_attr(call_method(attr(self, s::module), s::get_calibration_object, sig), s::values, array);
                 } else {                                                 // else:
    f.line = 86;     Ref number = to_float(val);                          //     self.module.get_calibration_object(sig).value = float(val)
                     set_attr(call_method(attr(self, s::module), s::get_calibration_object, sig), s::value, number);
                 }
    return none();
}

}  // namespace ostrel
