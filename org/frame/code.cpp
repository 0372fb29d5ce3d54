#include "frame/code.h"

#include "frame/process.h"
#include "frame/ref.h"
#include "frame/strings.h"
#include "frame/version.h"

namespace ostrel {
namespace {

// One compiled empty function, reshaped per method by code.replace(): the
// constructor's arguments differ between interpreter versions and PyCode_New
// is outside the limited API. Its bytecode reads no local and keeps its one
// constant, so even a function made from such a code object runs safely.
PyObject* template_code() {
    static PyObject* code = nullptr;
    if (code) return code;
    Ref module = own(Py_CompileString("def f(): pass\n", "org/ostrel.py", Py_file_input));
    Ref consts = own(PyObject_GetAttr(module.get(), str(s::co_consts)));
    PyObject* first = PyTuple_GetItem(consts.get(), 0);
    if (!first) throw Raised{};
    code = Ref::borrow(first).release();
    return code;
}

Ref varnames_of(const MethodDef& def) {
    const bool tail = def.sig.form == Form::tail;
    const int count = def.sig.count + (tail ? 2 : 0) + (def.local != s::count ? 1 : 0);
    Ref names = own(PyTuple_New(count));
    int i = 0;
    auto add = [&](s::Id id) {
        Py_INCREF(str(id));
        PyTuple_SetItem(names.get(), i++, str(id));
    };
    for (int p = 0; p < def.sig.count; ++p) add(def.sig.params[p]);
    if (tail) {
        add(s::args);
        add(s::kwargs);
    }
    if (def.local != s::count) add(def.local);
    return names;
}

}  // namespace

Ref replace_code(PyObject* code, PyObject* changes) {
    Ref replace = own(PyObject_GetAttr(code, str(s::replace)));
    return own(PyObject_Call(replace.get(), process::empty_tuple, changes));
}

void set_number(PyObject* changes, s::Id field, long number) {
    Ref value = own(PyLong_FromLong(number));
    check(PyDict_SetItem(changes, str(field), value.get()));
}

PyObject* make_signature_code(const MethodDef& def, PyObject* qualname, const CodeFlags& flags) {
    try {
        const bool tail = def.sig.form == Form::tail;
        Ref varnames = varnames_of(def);
        Ref kwargs = own(PyDict_New());
        check(PyDict_SetItem(kwargs.get(), str(s::co_name), str(def.name)));
        if (runtime_version() >= version(3, 11)) check(PyDict_SetItem(kwargs.get(), str(s::co_qualname), qualname));
        set_number(kwargs.get(), s::co_firstlineno, def.line);
        set_number(kwargs.get(), s::co_argcount, def.sig.count);
        set_number(kwargs.get(), s::co_nlocals, static_cast<long>(PyTuple_Size(varnames.get())));
        check(PyDict_SetItem(kwargs.get(), str(s::co_varnames), varnames.get()));
        set_number(kwargs.get(), s::co_flags,
                   flags.optimized | flags.newlocals | (tail ? flags.varargs | flags.varkeywords : 0));
        return replace_code(template_code(), kwargs.get()).release();
    } catch (const Raised&) {
        return nullptr;
    }
}

}  // namespace ostrel
