// Starting and stopping a measurement.
#include "frame/calls.h"
#include "tool/methods.h"

namespace ostrel {

// def start_mse(self):                                                  42
Ref start_mse(Frame& f) {
    PyObject* self = f[0];
    // After close, app is None, so this reconnects with the path, ocf and show stored on the
    // instance.
    f.line = 43; if (!truth(attr(self, s::app))) {                        // if not self.app:
    f.line = 44;     call_method(self, s::init);                          //     self.init()
                 }
    // State 5 returns before either start call; every other state goes on to start the recorder
    // and then the acquisition.
    f.line = 46; if (eq(call_method(attr(self, s::recoder), s::get_state), k::five)) {  // if self.recoder.get_state() == 5:
                     return none();                                       //     return               47
                 }
    f.line = 49; call_method(attr(self, s::recoder), s::start);           // self.recoder.start()
    f.line = 50; call_method(attr(self, s::app), s::start_data_acquisition);  // self.app.start_data_acquisition()
    return none();
}

// def stop_mse(self):                                                   52
Ref stop_mse(Frame& f) {
    PyObject* self = f[0];
    // With no connection, one is opened first, because the state test below needs a recorder to
    // ask.
    f.line = 53; if (!truth(attr(self, s::app))) {                        // if not self.app:
    f.line = 54;     call_method(self, s::init);                          //     self.init()
                 }
    f.line = 55; if (eq(call_method(attr(self, s::recoder), s::get_state), k::zero)) {  // if self.recoder.get_state() == 0:
                     return none();                                       //     return               56
                 }
    // The order matters: the recorder is stopped first, and the acquisition keeps running through
    // the three-second pause before it is stopped too. The caller is blocked meanwhile.
    f.line = 58; call_method(attr(self, s::recoder), s::stop);            // self.recoder.stop()
    // `time` is looked up in the module's globals, where start-up bound it.
    f.line = 59; call_method(global(f, s::time), s::sleep, k::three);     // time.sleep(3)
    f.line = 60; call_method(attr(self, s::app), s::stop_data_acquisition);  // self.app.stop_data_acquisition()
    return none();
}

}  // namespace ostrel
