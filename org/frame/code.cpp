#include "frame/code.h"

#include <string>

#include "frame/process.h"
#include "frame/ref.h"
#include "frame/strings.h"
#include "frame/version.h"

namespace ostrel {
namespace {

// Compiling real defs gets argument counts, names and locals right on every
// interpreter; PyCode_New is outside the limited API and its arguments change
// between versions.
Ref compile_all(const CodeRequest* requests, int count) {
    std::string source;
    for (int i = 0; i < count; ++i) source.append(requests[i].source).append("\n");
    return own(Py_CompileString(source.c_str(), "org/ostrel.py", Py_file_input));
}

Ref find_code(PyObject* consts, PyObject* name) {
    const Py_ssize_t n = PyTuple_Size(consts);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GetItem(consts, i);
        Ref item_name = Ref::steal(PyObject_GetAttr(item, str(s::co_name)));
        if (!item_name) {
            PyErr_Clear();  // not a code object
            continue;
        }
        if (PyUnicode_Check(item_name.get()) && PyUnicode_Compare(item_name.get(), name) == 0)
            return Ref::borrow(item);
    }
    PyErr_Format(PyExc_SystemError, "no code compiled for %U", name);
    throw Raised{};
}

Ref finish(PyObject* code, const CodeRequest& r, const CodeFlags& flags) {
    long co_flags = flags.optimized | flags.newlocals;
    if (r.varargs) co_flags |= flags.varargs | flags.varkeywords;
    Ref kwargs = own(PyDict_New());
    Ref first_line = own(PyLong_FromLong(r.first_line));
    Ref flag_value = own(PyLong_FromLong(co_flags));
    check(PyDict_SetItem(kwargs.get(), str(s::co_firstlineno), first_line.get()));
    check(PyDict_SetItem(kwargs.get(), str(s::co_consts), process::empty_tuple));
    check(PyDict_SetItem(kwargs.get(), str(s::co_flags), flag_value.get()));
    if (runtime_version() >= version(3, 11)) check(PyDict_SetItem(kwargs.get(), str(s::co_qualname), r.qualname));
    Ref replace = own(PyObject_GetAttr(code, str(s::replace)));
    return own(PyObject_Call(replace.get(), process::empty_tuple, kwargs.get()));
}

}  // namespace

int make_signature_codes(const CodeRequest* requests, int count, const CodeFlags& flags, PyObject** out) {
    try {
        Ref module_code = compile_all(requests, count);
        Ref consts = own(PyObject_GetAttr(module_code.get(), str(s::co_consts)));
        for (int i = 0; i < count; ++i) {
            Ref code = finish(find_code(consts.get(), requests[i].name).get(), requests[i], flags);
            Py_XDECREF(out[i]);
            out[i] = code.release();
        }
        return 0;
    } catch (const Raised&) {
        return -1;
    }
}

}  // namespace ostrel
