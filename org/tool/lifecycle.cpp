// Opening and ending the connection to the tool.
#include "frame/calls.h"
#include "tool/methods.h"

namespace ostrel {

// def __init__(self, path, ocf, show=True, *args, **kwargs):            8
Ref ostrel_init(Frame& f) {
    PyObject* self = f[0];
    f.line = 9;  set_attr(self, s::path, f[1]);                           // self.path = path
    f.line = 10; set_attr(self, s::ocf, f[2]);                            // self.ocf = ocf
    f.line = 11; set_attr(self, s::show, f[3]);                           // self.show = show
    // None stands for "not connected": start_mse, stop_mse and close test app before they use it,
    // so it has to exist before init runs.
    f.line = 12; set_attr(self, s::app, Py_None);                         // self.app = None
    f.line = 14; set_attr(self, s::log_dir, text(s::default_dir));        // self.log_dir = "E:"
    f.line = 15; set_attr(self, s::log_name, text(s::default_name));      // self.log_name = "Ostrel.mf4"
    // Comes last because init reads path, ocf and show back from self. The call goes through the
    // instance, so a subclass's init is the one that runs.
    f.line = 16; call_method(self, s::init);                              // self.init()
    return none();
}

// def init(self):                                                       18
Ref init(Frame& f) {
    PyObject* self = f[0];
    f.line = 19; Ref app_class = attr(global(f, s::pyostrel), s::Ostrel); // self.app = pyostrel.Ostrel(
    f.line = 20; Ref path = attr(self, s::path);                          //     project_path=self.path,
    f.line = 21; Ref show = attr(self, s::show);                          //     modal_mode=self.show,
    // The line returns to 19 because Python reports a call spread over several lines at its start,
    // while each argument is evaluated under its own line. app is assigned only once the
    // constructor has returned.
    f.line = 19; set_attr(self, s::app,                                   // self.app = pyostrel.Ostrel(...)
                     call_kw(app_class, kw::open_app, {path, show, Py_False}));
    f.line = 24; Ref load = attr(attr(self, s::app), s::load_ocf_file);   // self.app.load_ocf_file(
                 call_kw(load, kw::load_ocf, {attr(self, s::ocf)});       //     ocf_file=self.ocf)
    // start_mse, stop_mse and close all reach the recorder through this attribute.
    f.line = 25; set_attr(self, s::recoder,                               // self.recoder =
                     call_method(attr(self, s::app), s::get_recorder_by_index, k::zero));  // self.app.get_recorder_by_index(0)
    f.line = 26; set_attr(self, s::module,                                // self.module =
                     call_method(attr(self, s::app), s::get_module_by_index, k::zero));    // self.app.get_module_by_index(0)
    f.line = 27; Ref online = attr(attr(self, s::module), s::switch_ecu_on_offline);
                 call_kw(online, kw::go_online, {Py_True});               // self.module.switch_ecu_on_offline(online=True)
    return none();
}

// def close(self):                                                      62
Ref close(Frame& f) {
    PyObject* self = f[0];
    // Unlike start_mse and stop_mse, this doesn't open a connection when there is none, so a
    // second close does nothing.
    f.line = 63; if (!truth(attr(self, s::app))) {                        // if not self.app:
                     return none();                                       //     return               64
                 }
    // Only state 2 is stopped first; any other state goes straight to exit. stop_mse reads the
    // state again itself and includes a three-second wait.
    f.line = 65; if (eq(call_method(attr(self, s::recoder), s::get_state), k::two)) {  // if self.recoder.get_state() == 2:
    f.line = 66;     call_method(self, s::stop_mse);                      //     self.stop_mse()
                 }
    f.line = 68; Ref exit = attr(attr(self, s::app), s::exit);            // self.app.exit(
                 call_kw(exit, kw::exit_app, {Py_True});                  //     close_ostrel=True)
    // Reached only if exit returned without raising. From here start_mse or stop_mse would call
    // init and connect again.
    f.line = 69; set_attr(self, s::app, Py_None);                         // self.app = None
    return none();
}

}  // namespace ostrel
