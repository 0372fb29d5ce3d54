// Owning references and the one error signal the module uses internally.
#pragma once

#include <Python.h>

#include <utility>

namespace ostrel {

// Thrown after a Python exception has been set; caught where a function hands
// control back to the interpreter, which turns it into a null result.
struct Raised {};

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
    ~Ref() { Py_XDECREF(p_); }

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

// Takes ownership of a new reference; a null result means an exception is set.
inline Ref own(PyObject* p) {
    if (!p) throw Raised{};
    return Ref::steal(p);
}

// For C API calls that report failure with -1.
inline int check(int status) {
    if (status < 0) throw Raised{};
    return status;
}

// Either a borrowed pointer or a Ref, so helpers take both.
struct Obj {
    Obj(PyObject* p) noexcept : p(p) {}  // NOLINT: implicit on purpose
    Obj(const Ref& r) noexcept : p(r.get()) {}  // NOLINT
    PyObject* p;
};

}  // namespace ostrel
