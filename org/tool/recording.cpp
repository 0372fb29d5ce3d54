// Choosing the MDF4 file the recorder writes.
#include "tool/calls.h"
#include "tool/methods.h"

namespace ostrel {

// def set_log(self, file, *args, **kwargs):                              29
Ref set_log(int& line, const Bound& a) {
    PyObject* self = a[0];
    line = 30; call_method(self, s::stop_mse);                                  // self.stop_mse()
    line = 31; call_method(attr(self, s::recoder), s::set_mdf_filename, a[1]);  // self.recoder.set_mdf_filename(file)
    return none();
}

// def set_log_dir(self, log_dir):                                        33
Ref set_log_dir(int& line, const Bound& a) {
    line = 34; set_attr(a[0], s::log_dir, a[1]);                        // self.log_dir = log_dir
    return none();
}

// def set_log_name(self, log_name):                                      36
Ref set_log_name(int& line, const Bound& a) {
    PyObject* self = a[0];
    PyObject* log_name = a[1];
    line = 37; Ref name = contains(log_name, str(s::mf4))               // log_name = log_name if ".mf4" in log_name
                   ? Ref::borrow(log_name)
                   : with_suffix(log_name, str(s::mf4));                //     else f"{log_name}.mf4"
    line = 38; set_attr(self, s::log_name, name);                       // self.log_name = log_name
    line = 39; Ref join = attr(attr(global(a, s::os), s::path), s::join);  // file = os.path.join(
               Ref dir = attr(self, s::log_dir);                        //     self.log_dir,
               Ref file = call(join, dir, attr(self, s::log_name));     //     self.log_name)
    line = 40; call_method(self, s::set_log, file);                     // self.set_log(file)
    return none();
}

}  // namespace ostrel
