/*
 * Implements a callable Python type whose instances run C++ bodies while answering attribute
 * reads, method binding and pickling much as Python functions do. Both calling conventions lead to
 * run_bound: a plain positional call fills the frame directly, and other calls go through invoke
 * and the binding rules. The body's result goes back to the interpreter, or null after a traceback
 * entry is added. The class from make_function_class must be in `state.function_class` before
 * new_function can allocate an instance.
 */
#include "frame/function.h"

#include <cstddef>

#include "frame/boundary.h"
#include "frame/recursion.h"
#include "frame/state.h"
#include "frame/traceback.h"
#include "frame/version.h"

namespace ostrel {
namespace {

Function* as_function(PyObject* self) noexcept { return reinterpret_cast<Function*>(self); }

// Runs the body on the arguments `bind_into` binds to the frame, within the
// recursion guard.
template <class BindInto>
PyObject* run_bound(PyObject* self, BindInto&& bind_into) noexcept {
    const Function* fn = as_function(self);
    const MethodDef& def = *fn->def;
    // binding failures are reported at the definition
    Frame f{def.line, Globals{fn->module, fn->globals}, {}, nullptr};
    // The frame is declared outside this lambda, so the line the body last recorded is still
    // readable after an exception has unwound it.
    PyObject* result = at_boundary<PyObject*>(nullptr, [&]() -> PyObject* {
        const RecursionGuard entered{};
        if (!entered || !bind_into(*fn, f)) return nullptr;
        // `value` owns the result until release() hands that reference to the caller.
        Ref value = def.body(f);
        OSTREL_SELF_TEST_LEAK(value.get());
        return value.release();
    });
    if (!result) add_traceback(fn->traceback_name, f.line);
    return result;
}

// Any other call, bound by the rules.
PyObject* invoke(PyObject* self, const CallArgs& args) noexcept {
    // Declared here rather than in the lambda so that values taken from a keyword dictionary
    // outlive the body, which sees them only as borrowed pointers in the frame.
    Ref held[max_params];
    return run_bound(self, [&](const Function& fn, Frame& f) {
        f.held = held;
        return bind_by_rules(fn.def->bare_name, fn.def->sig, fn.defaults, args, f);
    });
}

PyObject* Function_call(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    const Py_ssize_t nargs = PyTuple_Size(args);
    // An empty keyword dictionary counts as no keywords.
    if ((!kwargs || PyDict_Size(kwargs) == 0) && positional_only(as_function(self)->def->sig, nargs)) {
        return run_bound(self, [args](const Function& fn, Frame& f) {
            // Surplus positional arguments of a tail call are not read: with two named parameters
            // and five arguments, items 2 to 4 stay in the tuple.
            for (int i = 0; i < fn.def->sig.count; ++i) f.params[i] = PyTuple_GetItem(args, i);
            return true;
        });
    }
    CallArgs a;
    a.nargs = nargs;
    a.tuple = args;
    a.kwdict = kwargs;
    return invoke(self, a);
}

PyObject* Function_vectorcall(PyObject* self, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) noexcept {
    // The top bit of `nargsf` is a flag, not part of the count: on a 64-bit build, 2^63 + 2 means
    // two positional arguments.
    const auto nargs = static_cast<Py_ssize_t>(nargsf & ~vectorcall_arguments_offset);
    if (!kwnames && positional_only(as_function(self)->def->sig, nargs)) {
        return run_bound(self, [args](const Function& fn, Frame& f) {
            take_positional(f, args, fn.def->sig.count);
            return true;
        });
    }
    CallArgs a;
    a.nargs = nargs;
    a.vector = args;
    a.kwnames = kwnames;
    return invoke(self, a);
}

// Through an instance: a bound method; through the class: the function itself.
PyObject* Function_descr_get(PyObject* self, PyObject* obj, PyObject*) noexcept {
    // Either value means there is no instance to bind, and the caller still receives a reference
    // of its own.
    if (!obj || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return python([&] { return PyObject_CallFunctionObjArgs(state.method_type, self, obj, nullptr); });
}

PyObject* Function_repr(PyObject* self) noexcept {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

// Pickled and copied by reference, as a Python function is: by its qualified
// name in its module.
PyObject* Function_reduce(PyObject* self, PyObject*) noexcept {
    PyObject* qualname = as_function(self)->qualname;
    Py_INCREF(qualname);
    return qualname;
}

PyObject* Function_get_dict(PyObject* self, void*) noexcept {
    Function* f = as_function(self);
    // The dictionary is made on first request and kept, so later reads return the same object.
    if (!f->dict && !(f->dict = python([] { return PyDict_New(); }))) return nullptr;  // may collect
    Py_INCREF(f->dict);
    return f->dict;
}

// Visits the owned references that can take part in a cycle. The three name fields are strings and
// cannot, so they are left out; the type is included because each instance of a heap type owns a
// reference to it.
int Function_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Function* f = as_function(self);
    Py_VISIT(f->module);
    Py_VISIT(f->globals);
    Py_VISIT(f->code);
    Py_VISIT(f->defaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->dict);
    Py_VISIT(reinterpret_cast<PyObject*>(Py_TYPE(self)));
    return 0;
}

int Function_clear(PyObject* self) noexcept {
    Function* f = as_function(self);
    // Py_CLEAR nulls each field before dropping its reference, so a finaliser that reaches this
    // function again finds null rather than a dangling pointer. The names stay, as repr and
    // tracebacks may still need them.
    python([f] {  // finalisers may run
        Py_CLEAR(f->module);
        Py_CLEAR(f->globals);
        Py_CLEAR(f->code);
        Py_CLEAR(f->defaults);
        Py_CLEAR(f->annotations);
        Py_CLEAR(f->dict);
    });
    return 0;
}

void Function_dealloc(PyObject* self) noexcept {
    Function* f = as_function(self);
    PyTypeObject* type = Py_TYPE(self);
    // Untracked before anything is torn down, because the callbacks and finalisers below can start
    // a collection, which must not traverse a half-destroyed object.
    PyObject_GC_UnTrack(self);
    // Weak references go first, while the fields are still intact.
    if (f->weakrefs) python([self] { PyObject_ClearWeakRefs(self); });  // callbacks may run
    Function_clear(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->traceback_name);
    // Looked up through PyType_GetSlot, since the limited API hides the type's fields.
    auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free(self);
    // Gives back the instance's reference to its heap type, last because the type supplied the
    // free function.
    Py_DECREF(type);
}

// T_OBJECT reads a null field as None, so a function without defaults shows `__defaults__` as
// None, and the entries on `always_null` read as None too.
#define OSTREL_MEMBER(name, field) \
    {const_cast<char*>(name), T_OBJECT, offsetof(Function, field), READONLY, nullptr}

// The three offset entries at the end are instructions to PyType_FromSpec, which takes from them
// where an instance keeps its vector-call pointer, dictionary and weak reference list.
PyMemberDef Function_members[] = {
    OSTREL_MEMBER("__name__", name),
    OSTREL_MEMBER("__qualname__", qualname),
    OSTREL_MEMBER("__globals__", globals),
    OSTREL_MEMBER("__code__", code),
    OSTREL_MEMBER("__defaults__", defaults),
    OSTREL_MEMBER("__annotations__", annotations),
    OSTREL_MEMBER("__closure__", always_null),
    OSTREL_MEMBER("__kwdefaults__", always_null),
    {const_cast<char*>("__vectorcalloffset__"), T_PYSSIZET, offsetof(Function, vectorcall), READONLY, nullptr},
    {const_cast<char*>("__dictoffset__"), T_PYSSIZET, offsetof(Function, dict), READONLY, nullptr},
    {const_cast<char*>("__weaklistoffset__"), T_PYSSIZET, offsetof(Function, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};
#undef OSTREL_MEMBER

PyMethodDef Function_methods[] = {
    {"__reduce__", Function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// With no setter, `__dict__` cannot be replaced, though its contents can be changed.
PyGetSetDef Function_getset[] = {
    {const_cast<char*>("__dict__"), Function_get_dict, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// No __module__ or __doc__ entries: the type's own "ostrel" and None answer
// for every function.
PyType_Slot Function_slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(Function_call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(Function_descr_get)},
    {Py_tp_repr, reinterpret_cast<void*>(Function_repr)},
    {Py_tp_traverse, reinterpret_cast<void*>(Function_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(Function_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Function_dealloc)},
    {Py_tp_members, Function_members},
    {Py_tp_methods, Function_methods},
    {Py_tp_getset, Function_getset},
    {0, nullptr},
};

}  // namespace

PyObject* make_function_class() {
    // Made only by the module: an instance from type(f)() would carry no body.
    unsigned long flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_METHOD_DESCRIPTOR |
                          Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION;
    // Interpreters without it call through tp_call (compat.h).
    if (state.api.vectorcall_type) flags |= tpflags_have_vectorcall;
    PyType_Spec Function_spec = {"ostrel.function", sizeof(Function), 0, static_cast<unsigned int>(flags),
                                 Function_slots};
    return PyType_FromSpec(&Function_spec);
}

// Returns a new reference, or null with an exception set. `def` is kept by address, so it must
// outlive the function.
PyObject* new_function(const MethodDef& def, PyObject* qualname, PyObject* traceback_name, PyObject* module,
                       PyObject* code, PyObject* defaults) {
    PyObject* globals = PyModule_GetDict(module);
    if (!globals) return nullptr;
    // Made before the instance, so that no step after the allocation can fail and leave a partly
    // filled function to destroy.
    Ref annotations = Ref::steal(PyDict_New());
    if (!annotations) return nullptr;
    auto* type = reinterpret_cast<PyTypeObject*>(state.function_class);
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    // tp_alloc zero-fills the instance, so `dict` and `weakrefs` start null without being assigned
    // below. It also takes the reference to the type that Function_dealloc drops.
    PyObject* self = alloc(type, 0);
    if (!self) return nullptr;
    Function* f = as_function(self);
    f->vectorcall = Function_vectorcall;
    f->def = &def;
    // Each borrow-and-release pair adds a reference and leaves it with the field, matching the
    // Py_CLEAR calls made on destruction.
    f->name = Ref::borrow(text(def.name)).release();
    f->qualname = Ref::borrow(qualname).release();
    f->traceback_name = Ref::borrow(traceback_name).release();
    f->module = Ref::borrow(module).release();
    f->globals = Ref::borrow(globals).release();
    f->code = Ref::borrow(code).release();
    f->defaults = Ref::borrow(defaults).release();
    f->annotations = annotations.release();
    return self;
}

}  // namespace ostrel
