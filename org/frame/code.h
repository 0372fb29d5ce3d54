// Code objects that carry a function's signature and nothing else, so that
// inspect and similar tools see the real parameter lists. Never executed.
#pragma once

#include <Python.h>

namespace ostrel {

struct CodeRequest {
    const char* source;  // "def name(...): ..." with the parameters and locals wanted
    PyObject* name;
    PyObject* qualname;
    int first_line;
    bool varargs;  // has *args and **kwargs
};

struct CodeFlags {
    long optimized, newlocals, varargs, varkeywords;
};

// One code object per request, in order, written to `out`; -1 with an
// exception set. The flag values come from the inspect module.
int make_signature_codes(const CodeRequest* requests, int count, const CodeFlags& flags, PyObject** out);

}  // namespace ostrel
