// Entries into the module's functions, counted against the interpreter's
// recursion limit and the thread's stack.
#pragma once

#include <cstdint>

#include "frame/python.h"
#include "frame/compat.h"

#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace ostrel {

struct StackBounds {
    std::uintptr_t low = 0;    // lowest usable address; 0 while unknown
    std::uintptr_t floor = 0;  // an entry below this is refused
};

// The current thread's, with the room an entry must leave; never refusing if
// the system won't say.
StackBounds measure_stack();

// Initial-exec: the module is loaded at start-up or by import, where the C
// library keeps room for small thread-locals; it saves a lookup per call.
#if defined(__GNUC__) && !defined(_WIN32)
#define OSTREL_INITIAL_EXEC __attribute__((tls_model("initial-exec")))
#else
#define OSTREL_INITIAL_EXEC
#endif
inline thread_local StackBounds stack_bounds OSTREL_INITIAL_EXEC;

inline bool stack_nearly_full() {
    StackBounds& b = stack_bounds;
    if (!b.low) b = measure_stack();
#if defined(_MSC_VER)
    const auto sp = reinterpret_cast<std::uintptr_t>(_AddressOfReturnAddress());
#else
    // The real frame, also under AddressSanitizer's fake stacks.
    const auto sp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
#endif
    return sp < b.floor && sp >= b.low;
}

// A recursion that passes only through the module's functions never runs
// Python code whose own checks would end it, and on 3.12 and 3.13 the
// interpreter's C-level count is far above what a small thread stack holds;
// so each entry is counted, and refused with RecursionError when the C stack
// nearly runs out (from 3.14 on the interpreter's count does that itself).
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
    static bool enter() {
        if (!api.counts_stack_depth && stack_nearly_full()) {
            PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while calling a Python object");
            return false;
        }
        return Py_EnterRecursiveCall(" while calling a Python object") == 0;
    }
    bool entered_;
};

}  // namespace ostrel
