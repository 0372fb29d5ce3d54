// Choosing the MDF4 file the recorder writes.
#include "frame/calls.h"
#include "tool/methods.h"

namespace ostrel {

// def set_log(self, file, *args, **kwargs):                              29
Ref set_log(Frame& f) {
    PyObject* self = f[0];
    f.line = 30; call_method(self, s::stop_mse);                                  // self.stop_mse()
    f.line = 31; call_method(attr(self, s::recoder), s::set_mdf_filename, f[1]);  // self.recoder.set_mdf_filename(file)
    return none();
}

// def set_log_dir(self, log_dir):                                        33
Ref set_log_dir(Frame& f) {
    f.line = 34; set_attr(f[0], s::log_dir, f[1]);                        // self.log_dir = log_dir
    return none();
}

// def set_log_name(self, log_name):                                      36
Ref set_log_name(Frame& f) {
    PyObject* self = f[0];
    PyObject* log_name = f[1];
    f.line = 37; Ref name = contains(log_name, text(s::mf4))              // log_name = log_name if ".mf4" in log_name
                     ? Ref::borrow(log_name)
                     : with_suffix(log_name, text(s::mf4));               //     else f"{log_name}.mf4"
    f.line = 38; set_attr(self, s::log_name, name);                       // self.log_name = log_name
    f.line = 39; Ref join = attr(attr(global(f, s::os), s::path), s::join);  // file = os.path.join(
                 Ref dir = attr(self, s::log_dir);                        //     self.log_dir,
                 Ref file = call(join, dir, attr(self, s::log_name));     //     self.log_name)
    f.line = 40; call_method(self, s::set_log, file);                     // self.set_log(file)
    return none();
}

}  // namespace ostrel
