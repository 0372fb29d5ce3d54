// The handful of Python operations the method bodies and start-up are made
// of. Each either returns its result or throws Raised with the exception set,
// so a body reads like the Python lines it stands for. Each may run Python
// code, hence python() around every call into the interpreter (ref.h).
#pragma once

#include "frame/binding.h"
#include "frame/compat.h"
#include "frame/globals.h"
#include "frame/names.h"
#include "frame/python.h"
#include "frame/ref.h"
#include "frame/state.h"

namespace ostrel {

// After a failed attribute read: from 3.12 on PyObject_GetAttr names the
// attribute and object on an AttributeError (for the "Did you mean" hint);
// the direct generic lookup does not, so it is done here.
void name_attribute_error(PyObject* obj, PyObject* name);

// A module global, in the body's own module.
inline Ref global(const Frame& f, Name name) { return global(f.globals, name); }

// Whether obj's type fills `slot` with the generic function given.
inline bool generic(PyObject* obj, int slot, void* function) {
    return api.slots_of_any_type && PyType_GetSlot(Py_TYPE(obj), slot) == function;
}

// obj.name. A type that looks attributes up the generic way (an Ostrel
// instance, say) is asked directly: PyObject_GetAttr's dispatch costs as much
// as the lookup itself.
inline Ref attr(Obj obj, Name name) {
    PyObject* result = python([&] {
        if (generic(obj.p, Py_tp_getattro, reinterpret_cast<void*>(PyObject_GenericGetAttr)))
            return PyObject_GenericGetAttr(obj.p, text(name));
        return PyObject_GetAttr(obj.p, text(name));
    });
    if (!result) name_attribute_error(obj.p, text(name));
    return own(result);
}

// obj.name = value, likewise
inline void set_attr(Obj obj, Name name, Obj value) {
    check(python([&] {
        if (generic(obj.p, Py_tp_setattro, reinterpret_cast<void*>(PyObject_GenericSetAttr)))
            return PyObject_GenericSetAttr(obj.p, text(name), value.p);
        return PyObject_SetAttr(obj.p, text(name), value.p);
    }));
}

// An argument as the object passed: an integer constant stands for its object.
inline PyObject* object_of(Obj obj) noexcept { return obj.p; }
inline PyObject* object_of(Int i) noexcept { return number(i); }

// obj.name(args...), looked up as a method call is: no bound method is made.
template <class... Args>
Ref call_method(Obj obj, Name name, Args... args) {
    PyObject* stack[] = {obj.p, object_of(args)...};
    return own(python([&] { return call_method_vector(text(name), stack, 1 + sizeof...(Args)); }));
}

// f(args...)
template <class... Args>
Ref call(Obj f, Args... args) {
    PyObject* stack[] = {nullptr, object_of(args)...};  // slot 0 is the callee's to borrow
    return own(python([&] { return call_vector(f.p, stack + 1, sizeof...(Args), nullptr); }));
}

// f(**dict(zip(names of the list, values))): keywords only, one value per
// name of the tool's keyword list (tool/names.h); values[-1] is the callee's
// to borrow.
Ref call_keywords(Obj f, int list, PyObject* const* values);
template <int N>
Ref call_kw(Obj f, Keywords<N> list, const Obj (&values)[N]) {
    PyObject* stack[1 + N] = {nullptr};
    for (int i = 0; i < N; ++i) stack[1 + i] = values[i].p;
    return call_keywords(f, list.row, stack + 1);
}

// bool(obj)
inline bool truth(Obj obj) { return check(python([&] { return PyObject_IsTrue(obj.p); })) == 1; }

// a == b, a != b, by Python comparison and then truth
inline bool compare(Obj a, Obj b, int op) {
    return check(python([&] { return PyObject_RichCompareBool(a.p, b.p, op); })) == 1;
}
inline bool eq(Obj a, Obj b) { return compare(a, b, Py_EQ); }

// An exact int compared with a constant by value, as int.__eq__ would; the
// constant's own object (small ints are shared) is equal at once.
inline bool int_equals(PyObject* a, Int b) {
    if (a == number(b)) return true;
    if (PyLong_CheckExact(a)) {
        int overflow;
        const long value = PyLong_AsLongAndOverflow(a, &overflow);
        if (!overflow && !(value == -1 && PyErr_Occurred())) return value == b.value;
        PyErr_Clear();
        if (overflow) return false;
    }
    return compare(a, number(b), Py_EQ);
}
inline bool eq(Obj a, Int b) { return int_equals(a.p, b); }
inline bool ne(Obj a, Int b) {
    if (PyLong_CheckExact(a.p)) return !int_equals(a.p, b);
    return compare(a, number(b), Py_NE);
}

// type(obj) == cls, cls a class whose metatype is `type`: the same class is
// equal; a class whose metatype is exactly `type` compares by identity
// (type.__eq__ is object's), so it is not; any other metatype may define
// __eq__ and is asked.
inline bool class_equals(PyObject* type, PyTypeObject* cls) {
    if (type == reinterpret_cast<PyObject*>(cls)) return true;
    if (Py_TYPE(type) == &PyType_Type) return false;
    return compare(type, reinterpret_cast<PyObject*>(cls), Py_EQ);
}

// `item in container`
inline bool contains(Obj container, Obj item) {
    return check(python([&] { return PySequence_Contains(container.p, item.p); })) == 1;
}

// type(obj), str(obj), float(obj)
inline PyObject* type_of(Obj obj) { return reinterpret_cast<PyObject*>(Py_TYPE(obj.p)); }
inline Ref str(Obj obj) { return own(python([&] { return PyObject_Str(obj.p); })); }
inline Ref to_float(Obj obj) { return own(python([&] { return PyNumber_Float(obj.p); })); }

// f"{obj}{suffix}", suffix a string
inline Ref with_suffix(Obj obj, Obj suffix) {
    Ref formatted = own(python([&] { return PyObject_Format(obj.p, text(s::empty)); }));
    return own(PyUnicode_Concat(formatted.get(), suffix.p));
}

inline Ref none() { return Ref::borrow(Py_None); }

}  // namespace ostrel
