/*
 * Keeps one current step name, which nested Step objects save and put back, for use in a fallback
 * error message.
 */
#include "frame/boundary.h"

namespace ostrel {
namespace {

const char* current_step = nullptr;  // the global lock protects it

}  // namespace

Step::Step(const char* name) noexcept : outer_(current_step) { current_step = name; }

Step::~Step() { current_step = outer_; }

void Step::now(const char* name) noexcept { current_step = name; }

void raise_failed() {
    // An exception already set is left as it is; the SystemError covers only a silent failure.
    if (!PyErr_Occurred())
        PyErr_Format(PyExc_SystemError, "ostrel: %s failed without setting an exception",
                     current_step ? current_step : "a call into the interpreter");
    throw Raised{};
}

}  // namespace ostrel
