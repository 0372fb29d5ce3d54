#include "frame/globals.h"

#include "frame/state.h"

namespace ostrel {

Ref global(const Globals& g, Name id) {
    PyObject* name = text(id);
    if (g.module) {
        // A plain module answers an attribute from its dict unless ModuleType
        // has a data descriptor of that name, which none of the module's
        // globals are; a miss goes the full way (module __getattr__,
        // subclasses).
        if (Py_TYPE(g.module) == &PyModule_Type) {
            if (PyObject* value = PyDict_GetItemWithError(g.dict, name)) return Ref::borrow(value);
            PyErr_Clear();
        }
        if (PyObject* value = python([&] { return PyObject_GetAttr(g.module, name); })) return Ref::steal(value);
        PyErr_Clear();
    }
    if (PyObject* value = python([&] { return PyObject_GetAttr(state.builtins, name); })) return Ref::steal(value);
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    }
    raise_failed();
}

}  // namespace ostrel
