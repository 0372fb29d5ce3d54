#include "frame/calls.h"

namespace ostrel {
namespace {

bool same_names(const KeywordList& list, std::initializer_list<Keyword> keywords) {
    if (list.size != static_cast<int>(keywords.size())) return false;
    int i = 0;
    for (const Keyword& kw : keywords)
        if (kw.name != list.names[i++]) return false;
    return true;
}

// The keyword names' tuple of a list the tool declared (tool/names.cpp).
PyObject* keyword_names(std::initializer_list<Keyword> keywords) {
    for (int i = 0; i < state.keyword_list_count; ++i)
        if (same_names(state.keyword_lists[i], keywords)) return state.keyword_lists[i].tuple;
    PyErr_SetString(PyExc_SystemError, "ostrel: a keyword list missing from the tool's table");
    throw Raised{};
}

}  // namespace

void name_attribute_error(PyObject* obj, PyObject* name) {
    if (!state.api.names_attribute_errors || !PyErr_ExceptionMatches(PyExc_AttributeError)) return;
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

// 1 equal, 0 not, -1 undecided (not an exact string): compared as text.
int exact_text_equals(PyObject* a, PyObject* b) {
    if (!PyUnicode_CheckExact(a)) return -1;
    return PyUnicode_Compare(a, b) == 0;
}

}  // namespace

bool class_text_equals(PyObject* type, Name text_of_class, Name module, Name qualname) {
    const bool plain_class = Py_TYPE(type) == &PyType_Type && (PyType_GetFlags(reinterpret_cast<PyTypeObject*>(type)) &
                                                                Py_TPFLAGS_HEAPTYPE);
    // With the module the same, the texts are equal exactly when the names
    // are (with another module they may still be: a dotted __qualname__).
    if (plain_class && exact_text_equals(attr(type, s::dunder_module).get(), text(module)) == 1) {
        const int same_name = exact_text_equals(attr(type, s::dunder_qualname).get(), text(qualname));
        if (same_name >= 0) return same_name == 1;
    }
    return eq(str(type), text(text_of_class));
}

Ref call_kw(Obj f, std::initializer_list<Keyword> keywords) {
    if (state.api.vectorcall) {
        PyObject* names = keyword_names(keywords);
        PyObject* stack[1 + max_keywords] = {nullptr};
        std::size_t n = 1;
        for (const Keyword& kw : keywords) stack[n++] = kw.value.p;
        return own(python([&] { return state.api.vectorcall(f.p, stack + 1, vectorcall_arguments_offset, names); }));
    }
    Ref kwargs = own(PyDict_New());
    for (const Keyword& kw : keywords) check(PyDict_SetItem(kwargs.get(), text(kw.name), kw.value.p));
    return own(python([&] { return PyObject_Call(f.p, state.empty_tuple, kwargs.get()); }));
}

}  // namespace ostrel
