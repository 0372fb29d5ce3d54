// Code objects that carry a function's signature and nothing else, so that
// inspect and similar tools see the real parameter lists.
#pragma once

#include "frame/function.h"
#include "frame/python.h"
#include "frame/ref.h"

namespace ostrel {

// CO_* bit values of code objects (the interpreter's code.h, outside the
// limited API). The same from 3.10 to 3.15 and the values inspect exposes;
// fixed here so that start-up need not import inspect, which costs the import
// about 5 ms and 10,000 allocations on 3.10, where numpy does not import it.
constexpr long co_optimized = 0x1, co_newlocals = 0x2, co_varargs = 0x4, co_varkeywords = 0x8;

// code.replace(**changes); throws Raised on failure.
Ref replace_code(PyObject* code, PyObject* changes);

// changes[field] = number; throws Raised on failure.
void set_number(PyObject* changes, Name field, long number);

// The code object for `def`: its parameters, *args/**kwargs and extra local as
// variable names, its definition line, file "org/ostrel.py"; reshaped from a
// compiled empty function by code.replace(), since the constructor's arguments
// differ between interpreter versions and PyCode_New is outside the limited
// API. Throws Raised on failure.
Ref make_signature_code(const MethodDef& def, PyObject* qualname);

}  // namespace ostrel
