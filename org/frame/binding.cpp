#include "frame/binding.h"

#include <algorithm>

namespace ostrel {
namespace {

// The caller's keywords, in the order the caller wrote them.
class Keywords {
public:
    explicit Keywords(const CallArgs& a) : a_(a) {
        if (a.kwdict) size_ = PyDict_Size(a.kwdict);
        else if (a.kwnames) size_ = PyTuple_Size(a.kwnames);
    }

    Py_ssize_t size() const { return size_; }

    // Non-string keys make the interpreter's own validation raise. Vector
    // calls carry only strings by protocol.
    void validate() const {
        if (a_.kwdict && !PyArg_ValidateKeywordArguments(a_.kwdict)) throw Raised{};
    }

    // The value given for the parameter `name`, or null.
    PyObject* find(PyObject* name) const {
        if (a_.kwdict) {
            PyObject* value = PyDict_GetItemWithError(a_.kwdict, name);
            if (!value && PyErr_Occurred()) throw Raised{};
            return value;
        }
        for (Py_ssize_t i = 0; i < size_; ++i) {
            PyObject* key = PyTuple_GetItem(a_.kwnames, i);
            if (key == name || PyUnicode_Compare(key, name) == 0) return a_.vector[a_.nargs + i];
        }
        return nullptr;
    }

    template <class Visit>  // Visit(key) returns true to stop
    void for_each_key(Visit visit) const {
        if (a_.kwdict) {
            PyObject *key, *value;
            Py_ssize_t pos = 0;
            while (PyDict_Next(a_.kwdict, &pos, &key, &value)) {
                const Ref hold = Ref::borrow(key);  // a string subclass's __eq__ may edit the dict
                if (visit(key)) return;
            }
            return;
        }
        for (Py_ssize_t i = 0; i < size_; ++i)
            if (visit(PyTuple_GetItem(a_.kwnames, i))) return;
    }

private:
    const CallArgs& a_;
    Py_ssize_t size_ = 0;
};

PyObject* positional(const CallArgs& a, Py_ssize_t i) {
    return a.vector ? a.vector[i] : PyTuple_GetItem(a.tuple, i);
}

Ref make_tail(const CallArgs& a, int count) {
    if (a.tuple) return own(PyTuple_GetSlice(a.tuple, count, a.nargs));
    Py_ssize_t n = std::max<Py_ssize_t>(0, a.nargs - count);
    Ref tail = own(PyTuple_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = a.vector[count + i];
        Py_INCREF(item);
        PyTuple_SetItem(tail.get(), i, item);
    }
    return tail;
}

[[noreturn]] void count_error(const char* name, const char* form, int count, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", name, form,
                 static_cast<Py_ssize_t>(count), count == 1 ? "" : "s", given);
    throw Raised{};
}

[[noreturn]] void multiple_values(const char* name, PyObject* keyword) {
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", name, keyword);
    throw Raised{};
}

// Exact strings by value, string subclasses by Python equality.
bool key_equals(const char* name, PyObject* key, PyObject* param) {
    if (key == param) return true;
    if (PyUnicode_CheckExact(key)) return PyUnicode_Compare(key, param) == 0;
    if (PyUnicode_Check(key)) return check(PyObject_RichCompareBool(key, param, Py_EQ)) == 1;
    PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", name);
    throw Raised{};
}

void bind_fixed(const char* name, const Signature& sig, const CallArgs& a, Bound& out) {
    const Keywords kw(a);
    const Py_ssize_t nk = kw.size();
    if (a.nargs > sig.count || (nk == 0 && a.nargs != sig.count)) count_error(name, "exactly", sig.count, a.nargs);
    for (Py_ssize_t i = 0; i < a.nargs; ++i) out.params[i] = Ref::borrow(positional(a, i));
    if (nk == 0) return;

    kw.validate();
    Py_ssize_t taken = 0;
    for (int i = static_cast<int>(a.nargs); i < sig.count && taken < nk; ++i) {
        if (PyObject* value = kw.find(str(sig.params[i]))) {
            out.params[i] = Ref::borrow(value);
            ++taken;
        }
    }
    if (taken < nk) {
        // The first keyword, in the caller's order, that names no unfilled
        // parameter decides which error is raised.
        kw.for_each_key([&](PyObject* key) {
            for (int i = static_cast<int>(a.nargs); i < sig.count; ++i)
                if (key_equals(name, key, str(sig.params[i]))) return false;
            for (int i = 0; i < a.nargs; ++i)
                if (key_equals(name, key, str(sig.params[i]))) multiple_values(name, key);
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", name, key);
            throw Raised{};
        });
    }
    for (int i = static_cast<int>(a.nargs); i < sig.count; ++i)
        if (!out.params[i]) count_error(name, "exactly", sig.count, i);
}

bool contains(const Keywords& kw, PyObject* param) { return kw.find(param) != nullptr; }

void bind_tail(const char* name, const Signature& sig, const CallArgs& a, Bound& out) {
    out.tail = make_tail(a, sig.count);
    const Keywords kw(a);
    const Py_ssize_t nk = kw.size();
    if (nk == 0 && a.nargs < sig.required) count_error(name, "at least", sig.required, a.nargs);
    const int filled = static_cast<int>(std::min<Py_ssize_t>(a.nargs, sig.count));
    for (int i = 0; i < filled; ++i) out.params[i] = Ref::borrow(positional(a, i));

    if (nk != 0) {
        kw.validate();
        Py_ssize_t taken = 0;
        for (int i = filled; i < sig.count && taken < nk; ++i) {
            if (PyObject* value = kw.find(str(sig.params[i]))) {
                out.params[i] = Ref::borrow(value);
                ++taken;
            }
        }
        if (taken < nk) {
            for (int i = 0; i < filled; ++i)
                if (contains(kw, str(sig.params[i]))) multiple_values(name, str(sig.params[i]));
        }
    }
    // The only default is show=True, the last parameter of __init__.
    for (int i = sig.required; i < sig.count; ++i)
        if (!out.params[i]) out.params[i] = Ref::borrow(Py_True);
    for (int i = filled; i < sig.required; ++i)
        if (!out.params[i]) count_error(name, "at least", sig.required, i);
}

}  // namespace

void bind(const char* name, const Signature& sig, const CallArgs& args, Bound& out) {
    if (sig.form == Form::fixed) bind_fixed(name, sig, args, out);
    else bind_tail(name, sig, args, out);
}

}  // namespace ostrel
