// get_sig's str(type(res)) == "<class '...ScalarCalibrationObject'>", without
// printing the class where its names decide.
#include "frame/calls.h"
#include "tool/methods.h"

namespace ostrel {
namespace {

struct ClassTest {
    // type.__dict__["__module__"] and ["__qualname__"] with their getter: a
    // plain class's names are read through them, skipping the metatype's
    // attribute lookup (null where PyType_GetSlot can't say).
    PyObject* type_module = nullptr;
    PyObject* type_qualname = nullptr;
    descrgetfunc type_attribute_get = nullptr;
    // Strings found equal to the scalar class's names, answering by identity
    // next time (a class's names are the same objects from call to call).
    PyObject* seen_module = nullptr;
    PyObject* seen_qualname = nullptr;
} test;

// 1 equal, 0 not, -1 undecided (not an exact string). A string once found
// equal is kept in `seen`, so the same object is known equal at once.
int exact_text_equals(PyObject* a, Name name, PyObject*& seen) {
    if (a == text(name) || a == seen) return 1;
    if (!PyUnicode_CheckExact(a)) return -1;
    if (PyUnicode_Compare(a, text(name)) != 0) return 0;
    PyObject* old = seen;
    seen = Py_NewRef(a);
    Py_XDECREF(old);  // a string: no code runs
    return 1;
}

// A plain class's __module__ or __qualname__, read by the descriptor its
// metatype `type` would call; null, with no exception, where it has none
// (str(type) then prints it without).
Ref plain_class_name(PyObject* type, PyObject* descriptor, Name name) {
    PyObject* value = python([&] {
        if (test.type_attribute_get)
            return test.type_attribute_get(descriptor, type, reinterpret_cast<PyObject*>(&PyType_Type));
        return PyObject_GetAttr(type, text(name));
    });
    if (!value) PyErr_Clear();
    return Ref::steal(value);
}

}  // namespace

int prepare_class_test() {
    if (test.type_attribute_get || !api.slots_of_any_type) return 0;
    Ref dict = Ref::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(&PyType_Type), text(s::dunder_dict)));
    Ref module = dict ? Ref::steal(PyObject_GetItem(dict.get(), text(s::dunder_module))) : Ref();
    Ref qualname = module ? Ref::steal(PyObject_GetItem(dict.get(), text(s::dunder_qualname))) : Ref();
    if (!qualname) return -1;
    auto get = reinterpret_cast<descrgetfunc>(PyType_GetSlot(Py_TYPE(module.get()), Py_tp_descr_get));
    if (!get || Py_TYPE(qualname.get()) != Py_TYPE(module.get())) return 0;
    test.type_module = module.release();
    test.type_qualname = qualname.release();
    test.type_attribute_get = get;
    return 0;
}

bool is_scalar_class(PyObject* type) {
    const bool plain_class = Py_TYPE(type) == &PyType_Type && (PyType_GetFlags(reinterpret_cast<PyTypeObject*>(type)) &
                                                                Py_TPFLAGS_HEAPTYPE);
    // With the module the same, the texts are equal exactly when the names
    // are (with another module they may still be: a dotted __qualname__).
    if (plain_class) {
        Ref module_name = plain_class_name(type, test.type_module, s::dunder_module);
        if (module_name && exact_text_equals(module_name.get(), s::scalar_module, test.seen_module) == 1) {
            Ref name = plain_class_name(type, test.type_qualname, s::dunder_qualname);
            const int same_name = name ? exact_text_equals(name.get(), s::scalar_qualname, test.seen_qualname) : -1;
            if (same_name >= 0) return same_name == 1;
        }
    }
    return eq(str(type), text(s::scalar_class));
}

}  // namespace ostrel
