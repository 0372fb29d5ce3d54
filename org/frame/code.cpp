/*
 * Describes a function to introspection by gathering changed fields in a dictionary and passing
 * them as keywords to a template code object's replace() method, with any failure thrown as
 * Raised.
 */
#include "frame/code.h"

#include "frame/calls.h"
#include "frame/ref.h"
#include "frame/state.h"

namespace ostrel {
namespace {

// Order matters: code objects list parameters first, then the *args and **kwargs names, then other
// locals.
Ref varnames_of(const MethodDef& def) {
    const bool tail = def.sig.form == Form::tail;
    const int count = def.sig.count + (tail ? 2 : 0) + (def.local != no_name ? 1 : 0);
    Ref names = own(PyTuple_New(count));
    int i = 0;
    auto add = [&](Name id) {
        // PyTuple_SetItem steals a reference, so the name needs a new one.
        PyTuple_SetItem(names.get(), i++, Py_NewRef(text(id)));
    };
    for (int p = 0; p < def.sig.count; ++p) add(def.sig.params[p]);
    if (tail) {
        add(s::args);
        add(s::kwargs);
    }
    if (def.local != no_name) add(def.local);
    return names;
}

}  // namespace

Ref replace_code(PyObject* code, PyObject* changes) {
    Ref replace = attr(code, s::replace);
    // an audit hook sees each new code object
    return own(python([&] { return PyObject_Call(replace.get(), state.empty_tuple, changes); }));
}

void set_number(PyObject* changes, Name field, long number) {
    Ref value = own(PyLong_FromLong(number));
    check(PyDict_SetItem(changes, text(field), value.get()));
}

Ref make_signature_code(const MethodDef& def, PyObject* qualname) {
    const bool tail = def.sig.form == Form::tail;
    Ref varnames = varnames_of(def);
    Ref kwargs = own(PyDict_New());
    check(PyDict_SetItem(kwargs.get(), text(s::co_name), text(def.name)));
    // Before 3.11, replace() rejects this keyword with a TypeError.
    if (api.code_qualname) check(PyDict_SetItem(kwargs.get(), text(s::co_qualname), qualname));
    set_number(kwargs.get(), s::co_firstlineno, def.line);
    // Leaves out *args and **kwargs, which the flags announce: a tail signature with two
    // parameters and a local gives 2 here, 5 for co_nlocals and flags 15.
    set_number(kwargs.get(), s::co_argcount, def.sig.count);
    // Measured from the tuple, so count and names agree.
    set_number(kwargs.get(), s::co_nlocals, static_cast<long>(PyTuple_Size(varnames.get())));
    check(PyDict_SetItem(kwargs.get(), text(s::co_varnames), varnames.get()));
    set_number(kwargs.get(), s::co_flags,
               co_optimized | co_newlocals | (tail ? co_varargs | co_varkeywords : 0));
    return replace_code(state.signature_code, kwargs.get());
}

}  // namespace ostrel
