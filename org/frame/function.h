// The function type: a callable that behaves towards Python code like a plain
// Python function (introspection, binding to instances) but runs C++ bodies.
#pragma once

#include "frame/binding.h"
#include "frame/compat.h"
#include "frame/names.h"
#include "frame/python.h"
#include "frame/ref.h"

namespace ostrel {

// A body runs with its frame and keeps `f.line` at the source line of the
// statement it is running, so a failure is reported there.
using Body = Ref (*)(Frame& f);

constexpr Name no_name = -1;

struct MethodDef {
    Name name;
    const char* bare_name;  // as the binding messages show it
    int line;               // definition line
    Signature sig;
    Body body;
    Name local;  // a local variable beyond the parameters, or no_name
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

// The type, made once per process by the exec step; null with an exception set.
PyObject* make_function_class();

// A new function object for `def`; null with an exception set.
PyObject* new_function(const MethodDef& def, PyObject* qualname, PyObject* traceback_name, PyObject* module,
                       PyObject* code, PyObject* defaults);

}  // namespace ostrel
