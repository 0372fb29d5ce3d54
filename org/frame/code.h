// Code objects that carry a function's signature and nothing else, so that
// inspect and similar tools see the real parameter lists.
#pragma once

#include "frame/function.h"
#include "frame/python.h"
#include "frame/ref.h"

namespace ostrel {

// CO_* bit values, as the inspect module gives them.
struct CodeFlags {
    long optimized, newlocals, varargs, varkeywords;
};

// code.replace(**changes); throws Raised on failure.
Ref replace_code(PyObject* code, PyObject* changes);

// changes[field] = number; throws Raised on failure.
void set_number(PyObject* changes, Name field, long number);

// The code object for `def`: its parameters, *args/**kwargs and extra local as
// variable names, its definition line, file "org/ostrel.py"; reshaped from a
// compiled empty function by code.replace(), since the constructor's arguments
// differ between interpreter versions and PyCode_New is outside the limited
// API. Throws Raised on failure.
Ref make_signature_code(const MethodDef& def, PyObject* qualname, const CodeFlags& flags);

}  // namespace ostrel
