// The function type: a callable that behaves towards Python code like a plain
// Python function (introspection, binding to instances) but runs C++ bodies.
#pragma once

#include <Python.h>

#include "frame/binding.h"
#include "frame/compat.h"
#include "frame/ref.h"
#include "frame/strings.h"

namespace ostrel {

// A body runs with its bound arguments and keeps `line` at the source line of
// the statement it is running, so a failure is reported there.
using Body = Ref (*)(int& line, const Bound& args);

struct MethodDef {
    s::Id name;
    const char* bare_name;  // as the binding messages show it
    int line;               // definition line
    Signature sig;
    Body body;
    s::Id local;  // a local variable beyond the parameters, or s::count for none
};

struct Function {
    PyObject_HEAD
    VectorcallFunc vectorcall;
    const MethodDef* def;
    PyObject* name;
    PyObject* qualname;
    PyObject* traceback_name;
    PyObject* module;   // where globals are looked up
    PyObject* globals;  // that module's dict
    PyObject* code;
    PyObject* defaults;  // null reads as None
    PyObject* annotations;
    PyObject* dict;
    PyObject* weakrefs;
    PyObject* always_null;  // backs __closure__ and __kwdefaults__
};

// Creates the type once per process; -1 with an exception set.
int ready_function_type();

// A new function object for `def`; null with an exception set.
PyObject* new_function(const MethodDef& def, PyObject* qualname, PyObject* traceback_name, PyObject* module,
                       PyObject* code, PyObject* defaults);

}  // namespace ostrel
