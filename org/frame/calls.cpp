#include "frame/calls.h"

namespace ostrel {

void name_attribute_error(PyObject* obj, PyObject* name) {
    if (!api.names_attribute_errors || !PyErr_ExceptionMatches(PyExc_AttributeError)) return;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (value && PyErr_GivenExceptionMatches(value, PyExc_AttributeError)) {
        Ref old_name = Ref::steal(PyObject_GetAttrString(value, "name"));
        Ref old_obj = old_name ? Ref::steal(PyObject_GetAttrString(value, "obj")) : Ref();
        if (old_obj && old_name.get() == Py_None && old_obj.get() == Py_None) {
            PyObject_SetAttrString(value, "name", name);
            PyObject_SetAttrString(value, "obj", obj);
        }
        PyErr_Clear();
    }
    PyErr_Restore(type, value, tb);
}

namespace {

// 1 equal, 0 not, -1 undecided (not an exact string). A string once found
// equal is kept in `seen`, so the same object is known equal at once.
int exact_text_equals(PyObject* a, Name name, PyObject*& seen) {
    if (a == text(name) || a == seen) return 1;
    if (!PyUnicode_CheckExact(a)) return -1;
    if (PyUnicode_Compare(a, text(name)) != 0) return 0;
    Py_INCREF(a);
    PyObject* old = seen;
    seen = a;
    Py_XDECREF(old);  // a string: no code runs
    return 1;
}

// A plain class's __module__ or __qualname__, read by the descriptor its
// metatype `type` would call; null, with no exception, where it has none
// (str(type) then prints it without).
Ref plain_class_name(PyObject* type, PyObject* descriptor, Name name) {
    PyObject* value = python([&] {
        if (state.type_attribute_get)
            return state.type_attribute_get(descriptor, type, reinterpret_cast<PyObject*>(&PyType_Type));
        return PyObject_GetAttr(type, text(name));
    });
    if (!value) PyErr_Clear();
    return Ref::steal(value);
}

}  // namespace

bool class_text_equals(PyObject* type, Name text_of_class, Name module, Name qualname) {
    const bool plain_class = Py_TYPE(type) == &PyType_Type && (PyType_GetFlags(reinterpret_cast<PyTypeObject*>(type)) &
                                                                Py_TPFLAGS_HEAPTYPE);
    // With the module the same, the texts are equal exactly when the names
    // are (with another module they may still be: a dotted __qualname__).
    if (plain_class) {
        Ref module_name = plain_class_name(type, state.type_module, s::dunder_module);
        if (module_name && exact_text_equals(module_name.get(), module, state.seen_module) == 1) {
            Ref name = plain_class_name(type, state.type_qualname, s::dunder_qualname);
            const int same_name = name ? exact_text_equals(name.get(), qualname, state.seen_qualname) : -1;
            if (same_name >= 0) return same_name == 1;
        }
    }
    return eq(str(type), text(text_of_class));
}

Ref call_keywords(Obj f, int list, PyObject* const* values) {
    return own(python([&] { return call_vector(f.p, values, 0, state.keyword_names[list]); }));
}

}  // namespace ostrel
