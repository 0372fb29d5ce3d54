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
