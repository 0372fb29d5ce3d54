/*
 * Completes an AttributeError from a direct generic lookup, and makes keyword-only calls with name
 * tuples kept in `state`.
 */
#include "frame/calls.h"

namespace ostrel {

void name_attribute_error(PyObject* obj, PyObject* name) {
    if (!api.names_attribute_errors || !PyErr_ExceptionMatches(PyExc_AttributeError)) return;
    PyObject *type, *value, *tb;
    // Taken off the thread first, because the attribute reads and writes below must not run with
    // an exception pending.
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (value && PyErr_GivenExceptionMatches(value, PyExc_AttributeError)) {
        Ref old_name = Ref::steal(PyObject_GetAttr(value, text(s::attribute_name)));
        Ref old_obj = old_name ? Ref::steal(PyObject_GetAttr(value, text(s::attribute_obj))) : Ref();
        // Both must still be None, so details given by the raiser are kept.
        if (old_obj && old_name.get() == Py_None && old_obj.get() == Py_None) {
            PyObject_SetAttr(value, text(s::attribute_name), name);
            PyObject_SetAttr(value, text(s::attribute_obj), obj);
        }
        // A failure while adding the hint is dropped in favour of the original error.
        PyErr_Clear();
    }
    PyErr_Restore(type, value, tb);
}

Ref call_keywords(Obj f, int list, PyObject* const* values) {
    return own(python([&] { return call_vector(f.p, values, 0, state.keyword_names[list]); }));
}

}  // namespace ostrel
