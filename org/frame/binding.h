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
    // while the body runs, so values from one are held.
    PyObject* params[max_params];
    Ref held[max_params];
    PyObject* operator[](int i) const noexcept { return params[i]; }
};

// Fills `out.params`, or returns false with the binding's TypeError set.
// `name` is the function's bare name, as the messages show it; `defaults`
// the values of the parameters after the required ones (a tuple, or null).
bool bind_by_rules(const char* name, const Signature& sig, PyObject* defaults, const CallArgs& args, Frame& out);

// The same, with the common call (every named parameter given positionally,
// no keywords) taken at once.
inline bool bind(const char* name, const Signature& sig, PyObject* defaults, const CallArgs& args, Frame& out) {
    const bool keywords = args.kwnames || (args.kwdict && PyDict_Size(args.kwdict) != 0);
    if (!keywords && (args.nargs == sig.count || (sig.form == Form::tail && args.nargs > sig.count))) {
        for (int i = 0; i < sig.count; ++i) out.params[i] = args.vector ? args.vector[i] : PyTuple_GetItem(args.tuple, i);
        return true;
    }
    return bind_by_rules(name, sig, defaults, args, out);
}

}  // namespace ostrel
