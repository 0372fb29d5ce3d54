// Owning references and the one error signal the module uses internally.
#pragma once

#include <cassert>
#include <utility>

#include "frame/python.h"

// glibc's forced unwind reaches our frames with either C++ runtime: libstdc++,
// or libc++ when its _Unwind_* calls go to libgcc_s as glibc's do (the
// manylinux build links it so).
#if defined(__GLIBC__)
#define OSTREL_FORCED_UNWIND 1
#endif

// The leak check's self-test builds with OSTREL_LEAK_SELF_TEST: each marked
// place then leaks a reference, which the check must catch.
#ifdef OSTREL_LEAK_SELF_TEST
#define OSTREL_SELF_TEST_LEAK(obj) Py_INCREF(obj)
#else
#define OSTREL_SELF_TEST_LEAK(obj) ((void)0)
#endif

namespace ostrel {

// Before 3.14 the interpreter ends a daemon thread that wants the GIL back
// after finalisation began by unwinding its stack (glibc's forced unwind).
// Our destructors would then release references without the GIL, so such a
// thread is parked for good at the innermost frame of ours instead, which is
// what 3.14 does itself. On Windows the interpreter ends such a thread with
// _endthreadex, which unwinds nothing: no destructor of ours runs and the
// thread's references stay held, as parking leaves them, so nothing is caught
// there.
[[noreturn]] void park_thread() noexcept;

// Called in a catch (...) that met something other than our own exceptions:
// parks the thread if it is glibc's forced unwind, and otherwise calls
// std::terminate with that exception current, as an uncaught one would end
// the process had our frame not been there (a C++ exception of another
// extension, thrown through the interpreter into a call of ours).
//
// On Windows nothing is caught for this. x64 unwinding is SEH-based, and
// another MinGW-built extension's C++ exception (SEH code 0x20474343) passes
// our MinGW frames as it passes the interpreter's (seen under Wine): the
// process ends on the unhandled exception, as with the plain class. Built
// with MSVC /EHsc, catch (...) takes C++ exceptions only, never SEH ones, and
// a GCC-built module's exception is an SEH one to MSVC.
[[noreturn]] void unexpected_unwind() noexcept;

// Runs `f`, a C API call below which Python code may run.
template <class F>
inline auto python(F&& f) -> decltype(f()) {
#ifdef OSTREL_FORCED_UNWIND
    try {
        return f();
    } catch (...) {
        // The interpreter's C code throws nothing, but Python code below it
        // may reach another extension's C++ that does.
        unexpected_unwind();
    }
#else
    return f();
#endif
}

// Thrown after a Python exception has been set; caught where a function hands
// control back to the interpreter (at_boundary, boundary.h), which turns it
// into a null result.
struct Raised {
    Raised() noexcept { assert(PyErr_Occurred()); }
};

// A C API call reported failure: throws Raised with its exception. For the
// rare call that fails without setting one (Py_CompileString does, on 3.12,
// when an allocation fails) a SystemError naming the step is set first.
[[noreturn]] void raise_failed();

// One strong reference, released on every path out of its scope.
class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref& other) noexcept : p_(other.p_) { Py_XINCREF(p_); }
    Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() {
        if (p_) python([p = p_] { Py_DECREF(p); });  // a finaliser may run
    }

    static Ref steal(PyObject* p) noexcept { return Ref(p); }
    static Ref borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return Ref(p);
    }

    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

// Takes ownership of a new reference; a null result is a failure.
inline Ref own(PyObject* p) {
    if (!p) raise_failed();
    return Ref::steal(p);
}

// For C API calls that report failure with -1.
inline int check(int status) {
    if (status < 0) raise_failed();
    return status;
}

// Either a borrowed pointer or a Ref, so helpers take both.
struct Obj {
    Obj(PyObject* p) noexcept : p(p) {}  // NOLINT: implicit on purpose
    Obj(const Ref& r) noexcept : p(r.get()) {}  // NOLINT
    PyObject* p;
};

}  // namespace ostrel
