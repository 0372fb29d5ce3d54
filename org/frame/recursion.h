// Entries into the module's functions, counted against the interpreter's
// recursion limit and the thread's stack.
#pragma once

#include "frame/python.h"

namespace ostrel {

// A recursion that passes only through the module's functions never runs
// Python code whose own checks would end it, and on 3.12+ the interpreter's
// C-level count is far above what a small thread stack holds; so each entry
// is counted, and refused with RecursionError when the C stack nearly runs
// out.
class RecursionGuard {
public:
    RecursionGuard() : entered_(enter()) {}
    ~RecursionGuard() {
        if (entered_) Py_LeaveRecursiveCall();
    }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;

    // False with RecursionError set.
    explicit operator bool() const { return entered_; }

private:
    static bool enter();
    bool entered_;
};

}  // namespace ostrel
