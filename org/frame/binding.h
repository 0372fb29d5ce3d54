// Binding a call's arguments to a function's named parameters, by one of two
// rule sets: the fixed-count binding (no *args/**kwargs) and the tail binding.
#pragma once

#include <Python.h>

#include "frame/globals.h"
#include "frame/ref.h"
#include "frame/strings.h"

namespace ostrel {

constexpr int max_params = 4;

enum class Form { fixed, tail };

struct Signature {
    Form form;
    int count;     // named parameters
    int required;  // parameters without a default; equal to count for fixed
    s::Id params[max_params];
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

struct Bound {
    Globals globals;  // the called function's
    Ref params[max_params];
    Ref tail;  // extra positional arguments, never read
    PyObject* operator[](int i) const noexcept { return params[i].get(); }
};

// Fills `out`, or returns false with the binding's TypeError set.
// `name` is the function's bare name, as the messages show it.
bool bind(const char* name, const Signature& sig, const CallArgs& args, Bound& out);

}  // namespace ostrel
