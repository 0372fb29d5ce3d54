#include "frame/binding.h"

#include <algorithm>

#include "frame/state.h"

namespace ostrel {
namespace {

// Binding failures are the one failure path a caller may take in a loop
// (probing a signature, say), so this file reports them by return value,
// not by throwing: an unwind costs more than the whole failed call.

// The caller's keywords, in the order the caller wrote them.
class Keywords {
public:
    explicit Keywords(const CallArgs& a) : a_(a) {
        if (a.kwdict) size_ = PyDict_Size(a.kwdict);
        else if (a.kwnames) size_ = PyTuple_Size(a.kwnames);
    }

    Py_ssize_t size() const { return size_; }
    bool from_dict() const { return a_.kwdict != nullptr; }

    // Non-string keys make the interpreter's own validation raise. Vector
    // calls carry only strings by protocol.
    bool validate() const { return !a_.kwdict || PyArg_ValidateKeywordArguments(a_.kwdict); }

    // The value given for the parameter `name`, or null; `failed` on error.
    PyObject* find(PyObject* name, bool& failed) const {
        if (a_.kwdict) {
            PyObject* value = python([&] { return PyDict_GetItemWithError(a_.kwdict, name); });
            failed = !value && PyErr_Occurred();
            return value;
        }
        failed = false;
        for (Py_ssize_t i = 0; i < size_; ++i) {
            PyObject* key = PyTuple_GetItem(a_.kwnames, i);
            if (key == name || PyUnicode_Compare(key, name) == 0) return a_.vector[a_.nargs + i];
        }
        return nullptr;
    }

    // Visit(key) returns -1 (failed), 0 (go on) or 1 (stop); so does this.
    template <class Visit>
    int for_each_key(Visit visit) const {
        if (a_.kwdict) {
            PyObject *key, *value;
            Py_ssize_t pos = 0;
            while (PyDict_Next(a_.kwdict, &pos, &key, &value)) {
                const Ref hold = Ref::borrow(key);  // a string subclass's __eq__ may edit the dict
                if (int r = visit(key)) return r;
            }
            return 0;
        }
        for (Py_ssize_t i = 0; i < size_; ++i)
            if (int r = visit(PyTuple_GetItem(a_.kwnames, i))) return r;
        return 0;
    }

private:
    const CallArgs& a_;
    Py_ssize_t size_ = 0;
};

PyObject* positional(const CallArgs& a, Py_ssize_t i) {
    return a.vector ? a.vector[i] : PyTuple_GetItem(a.tuple, i);
}

bool count_error(const char* name, const char* form, int count, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", name, form,
                 static_cast<Py_ssize_t>(count), count == 1 ? "" : "s", given);
    return false;
}

bool multiple_values(const char* name, PyObject* keyword) {
    OSTREL_SELF_TEST_LEAK(keyword);
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", name, keyword);
    return false;
}

// 1 equal, 0 not, -1 failed. Exact strings by value, string subclasses by
// Python equality.
int key_equals(const char* name, PyObject* key, PyObject* param) {
    if (key == param) return 1;
    if (PyUnicode_CheckExact(key)) return PyUnicode_Compare(key, param) == 0;
    if (PyUnicode_Check(key)) return python([&] { return PyObject_RichCompareBool(key, param, Py_EQ); });
    PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", name);
    return -1;
}

// Binds keyword values to the parameters from `first` on; -1 on error.
Py_ssize_t take_keywords(const Keywords& kw, const Signature& sig, int first, Frame& out) {
    Py_ssize_t taken = 0;
    for (int i = first; i < sig.count && taken < kw.size(); ++i) {
        bool failed;
        if (PyObject* value = kw.find(text(sig.params[i]), failed)) {
            out.params[i] = value;
            if (kw.from_dict()) out.held[i] = Ref::borrow(value);
            ++taken;
        } else if (failed) {
            return -1;
        }
    }
    return taken;
}

bool bind_fixed(const char* name, const Signature& sig, const CallArgs& a, Frame& out) {
    const Keywords kw(a);
    const Py_ssize_t nk = kw.size();
    if (a.nargs > sig.count || (nk == 0 && a.nargs != sig.count)) return count_error(name, "exactly", sig.count, a.nargs);
    const int filled = static_cast<int>(a.nargs);
    for (int i = 0; i < filled; ++i) out.params[i] = positional(a, i);
    if (nk == 0) return true;

    if (!kw.validate()) return false;
    const Py_ssize_t taken = take_keywords(kw, sig, filled, out);
    if (taken < 0) return false;
    if (taken < nk) {
        // The first keyword, in the caller's order, that names no unfilled
        // parameter decides which error is raised.
        const int found = kw.for_each_key([&](PyObject* key) {
            for (int i = filled; i < sig.count; ++i)
                if (int eq = key_equals(name, key, text(sig.params[i]))) return eq < 0 ? -1 : 0;
            for (int i = 0; i < filled; ++i) {
                const int eq = key_equals(name, key, text(sig.params[i]));
                if (eq < 0) return -1;
                if (eq) return multiple_values(name, key), -1;
            }
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", name, key);
            return -1;
        });
        if (found < 0) return false;
    }
    for (int i = filled; i < sig.count; ++i)
        if (!out.params[i]) return count_error(name, "exactly", sig.count, i);
    return true;
}

bool bind_tail(const char* name, const Signature& sig, PyObject* defaults, const CallArgs& a, Frame& out) {
    const Keywords kw(a);
    const Py_ssize_t nk = kw.size();
    if (nk == 0 && a.nargs < sig.required) return count_error(name, "at least", sig.required, a.nargs);
    const int filled = static_cast<int>(std::min<Py_ssize_t>(a.nargs, sig.count));
    for (int i = 0; i < filled; ++i) out.params[i] = positional(a, i);

    if (nk != 0) {
        if (!kw.validate()) return false;
        const Py_ssize_t taken = take_keywords(kw, sig, filled, out);
        if (taken < 0) return false;
        for (int i = 0; taken < nk && i < filled; ++i) {
            bool failed;
            if (kw.find(text(sig.params[i]), failed)) return multiple_values(name, text(sig.params[i]));
            if (failed) return false;
        }
    }
    for (int i = sig.required; i < sig.count; ++i) {
        if (out.params[i]) continue;
        // Absent only once the garbage collector cleared the function.
        PyObject* value = defaults ? PyTuple_GetItem(defaults, i - sig.required) : nullptr;
        if (!value) {
            PyErr_Clear();
            return count_error(name, "at least", sig.count, i);
        }
        out.params[i] = value;  // the function's own __defaults__, held by the caller's reference
    }
    for (int i = filled; i < sig.required; ++i)
        if (!out.params[i]) return count_error(name, "at least", sig.required, i);
    return true;
}

}  // namespace

bool bind_by_rules(const char* name, const Signature& sig, PyObject* defaults, const CallArgs& args, Frame& out) {
    return sig.form == Form::fixed ? bind_fixed(name, sig, args, out) : bind_tail(name, sig, defaults, args, out);
}

}  // namespace ostrel
