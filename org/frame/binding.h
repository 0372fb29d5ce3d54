// Binding a call's arguments to a function's named parameters, by one of two
// rule sets: the fixed-count binding (no *args/**kwargs) and the tail binding.
#pragma once

#include "frame/globals.h"
#include "frame/names.h"
#include "frame/python.h"
#include "frame/ref.h"

namespace ostrel {

constexpr int max_params = 4;

enum class Form { fixed, tail };

struct Signature {
    Form form;
    int count;     // named parameters
    int required;  // parameters without a default; equal to count for fixed
    Name params[max_params];
};

// A call as the interpreter hands it over, in either calling convention:
// a positional tuple plus a keyword dictionary, or a vector of positional
// values followed by the keyword values named by `kwnames`.
struct CallArgs {
    Py_ssize_t nargs;
    PyObject* tuple = nullptr;             // tuple convention
    PyObject* kwdict = nullptr;            // tuple convention, may be null
    PyObject* const* vector = nullptr;     // vector convention
    PyObject* kwnames = nullptr;           // vector convention, may be null
};

// What a body runs with: the function's globals, its bound arguments (extra
// ones are never read, so never kept), and the source line of the statement
// it is running, where a failure is reported.
struct Frame {
    int line;
    Globals globals;
    // Borrowed: the caller's tuple or vector holds positional and vector-call
    // keyword values for the whole call. A keyword dictionary may be changed
    // while the body runs, so values from one are held, in `held` (given
    // only to a call that may have one).
    PyObject* params[max_params];
    Ref* held;
    PyObject* operator[](int i) const noexcept { return params[i]; }
};

// Whether a call without keywords binds by position alone: every named
// parameter given, or (tail binding) at least the required ones, the rest
// taking their defaults (absent only once the garbage collector cleared the
// function, which the rules then report).
inline bool positional_only(const Signature& sig, Py_ssize_t nargs, PyObject* defaults) {
    return nargs == sig.count || (sig.form == Form::tail && (nargs > sig.count || (nargs >= sig.required && defaults)));
}

// The parameters after the `given` positional ones, from the defaults.
inline void take_defaults(Frame& f, const Signature& sig, PyObject* defaults, Py_ssize_t given) {
    for (auto i = static_cast<int>(given); i < sig.count; ++i) f.params[i] = PyTuple_GetItem(defaults, i - sig.required);
}

// Fills `out.params`, or returns false with the binding's TypeError set.
// `name` is the function's bare name, as the messages show it; `defaults`
// the values of the parameters after the required ones (a tuple, or null).
// The common call (positional_only, no keywords) is taken before, by each
// calling convention's entry.
bool bind_by_rules(const char* name, const Signature& sig, PyObject* defaults, const CallArgs& args, Frame& out);

// The first `count` values of a vector call as the parameters; spelled out,
// as a loop becomes a call to memcpy.
inline void take_positional(Frame& f, PyObject* const* args, Py_ssize_t count) {
    static_assert(max_params == 4, "one line per parameter");
    if (count > 0) f.params[0] = args[0];
    if (count > 1) f.params[1] = args[1];
    if (count > 2) f.params[2] = args[2];
    if (count > 3) f.params[3] = args[3];
}

}  // namespace ostrel
