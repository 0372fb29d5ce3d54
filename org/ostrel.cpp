// The module's entry point: start-up, the guards, class assembly and the
// run-as-script block.
#include <cstdint>

#include "frame/boundary.h"
#include "frame/calls.h"
#include "frame/code.h"
#include "frame/function.h"
#include "frame/globals.h"
#include "frame/python.h"
#include "frame/ref.h"
#include "frame/state.h"
#include "frame/traceback.h"
#include "frame/version.h"
#include "tool/methods.h"
#include "tool/names.h"

// pyproject.toml's version, given by the build (CMakeLists.txt, tools/windows_wheel.sh).
#ifndef OSTREL_VERSION
#error "OSTREL_VERSION is not defined: build through CMakeLists.txt"
#endif

namespace ostrel {
namespace {

// Makes `record` own a reference of its own, so callers can pass a borrowed pointer or the `get()`
// of a temporary Ref. A null value empties the record.
void set_record(PyObject*& record, PyObject* value) {
    PyObject* old = record;
    record = Py_XNewRef(value);
    Py_XDECREF(old);  // after the assignment: a finaliser may run
}

// ---- create step --------------------------------------------------------

Ref spec_attr(PyObject* spec, const char* name) {
    // A failed lookup gives an empty Ref with the exception still set, so the caller decides
    // whether a missing attribute matters.
    return Ref::steal(python([&] { return PyObject_GetAttrString(spec, name); }));
}

// Copies spec.<attr> into the module as <global>; an absent attribute is skipped.
void copy_spec_attr(PyObject* spec, PyObject* dict, const char* attr, const char* global, bool keep_none) {
    // Only AttributeError counts as absent. Any other exception from the spec, such as one raised
    // inside a property, ends the create step.
    Ref value = spec_attr(spec, attr);
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise_failed();
        PyErr_Clear();
        return;
    }
    // Matters for `__path__`: a spec that isn't a package has None as its search locations, and
    // merely having `__path__` makes the import system treat a module as a package.
    if (!keep_none && value.get() == Py_None) return;
    check(PyDict_SetItemString(dict, global, value.get()));
}

PyObject* create_module(PyObject* spec) {
    const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1) raise_failed();
    // The records are process-wide and hold objects of one interpreter, so the first interpreter
    // to get here claims them. The id stays claimed even when the import later fails.
    if (state.interpreter_id == -1) {
        state.interpreter_id = id;
    } else if (id != state.interpreter_id) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        throw Raised{};
    }
    // A repeated import gets the same module object back with a new reference; `exec` recognises
    // it and does nothing more.
    if (state.module) return Py_NewRef(state.module);

    Ref name = own(spec_attr(spec, "name").release());
    Ref module = own(PyModule_NewObject(name.get()));
    PyObject* dict = PyModule_GetDict(module.get());
    if (!dict) raise_failed();
    copy_spec_attr(spec, dict, "loader", "__loader__", true);
    copy_spec_attr(spec, dict, "origin", "__file__", true);
    copy_spec_attr(spec, dict, "parent", "__package__", true);
    copy_spec_attr(spec, dict, "submodule_search_locations", "__path__", false);
    return module.release();
}

// Called from C, so no C++ exception may leave it: `create_module` throws, and the boundary turns
// that into the null that the import system expects beside a set exception.
PyObject* create(PyObject* spec, PyModuleDef*) noexcept {
    const Step step{"the create step"};
    return at_boundary<PyObject*>(nullptr, [spec] { return create_module(spec); });
}

// ---- exec step ----------------------------------------------------------

int warn_if_older_runtime() {
    // The packed numbers compare in version order: 3.9.7 reads as 0x03090700, below 0x030A0000 for
    // 3.10, so it warns, while every 3.10 release passes. The shifts in the message then take 3
    // and 9 back out.
    const std::uint32_t runtime = runtime_version();
    if (runtime >= version(3, 10)) return 0;
    char message[200];
    PyOS_snprintf(message, sizeof message, "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                  3, 10, "ostrel", "was newer than", static_cast<int>(runtime >> 24),
                  static_cast<int>((runtime >> 16) & 0xFF));
    // Returns -1 when the warning filters turn the warning into an error, and the import then
    // fails with it.
    return PyErr_WarnEx(nullptr, message, 1);
}

Ref import_module(const char* name) {
    return own(python([name] { return PyImport_ImportModule(name); }));
}

void make_codes() {
    for (int i = 0; i < method_count; ++i) {
        const MethodDef& def = methods[i];
        MethodRecord& record = records.methods[i];
        // The two names are kept from an earlier failed start-up if there was one, while the code
        // object is made anew each time and replaces the old one.
        if (!record.qualname) record.qualname = own(PyUnicode_FromFormat("Ostrel.%U", text(def.name))).release();
        if (!record.traceback_name)
            record.traceback_name = own(PyUnicode_FromFormat("ostrel.Ostrel.%U", text(def.name))).release();
        set_record(record.code, make_signature_code(def, record.qualname).get());
    }
}

Ref import(Name name) {
    // Null without an exception means only that the module isn't loaded yet; null with one is a
    // real failure and must not fall through to the import below.
    Ref found = Ref::steal(python([&] { return PyImport_GetModule(text(name)); }));
    if (!found && PyErr_Occurred()) throw Raised{};
    // None in sys.modules blocks an import; the import system raises for it.
    if (found && found.get() != Py_None) return found;
    Ref locals = own(PyDict_New());
    // Level 0 makes the import absolute. With no from-list a dotted name would give its top
    // package, so this suits the undotted names start-up passes.
    return own(python(
        [&] { return PyImport_ImportModuleLevelObject(text(name), state.module_dict, locals.get(), nullptr, 0); }));
}

// The dictionary takes its own reference, so a temporary may be passed as `value`. Needs
// `state.module_dict` to be set.
void bind_global(Name name, Obj value) { check(PyDict_SetItem(state.module_dict, text(name), value.p)); }

// Does the work of a class statement: fills a namespace, then calls `type(name, (), namespace)`.
// `line` follows the `def` being made, so that a failure is reported there. The names and code
// objects must already have been made by `make_codes`.
Ref assemble_class(int& line) {
    line = 7;
    Ref ns = own(PyDict_New());
    check(PyDict_SetItem(ns.get(), text(s::dunder_module), text(s::ostrel)));
    check(PyDict_SetItem(ns.get(), text(s::dunder_qualname), text(s::Ostrel)));
    for (int i = 0; i < method_count; ++i) {
        const MethodDef& def = methods[i];
        line = def.line;
        const MethodRecord& record = records.methods[i];
        // True only for `__init__`, with 3 required of 4 parameters; in the other rows of the
        // table the two counts are equal.
        PyObject* defaults = def.sig.required < def.sig.count ? records.init_defaults : nullptr;
        Ref function =
            own(new_function(def, record.qualname, record.traceback_name, state.module, record.code, defaults));
        check(PyDict_SetItem(ns.get(), text(def.name), function.get()));
    }
    // The loop leaves `line` at the last method's 80; creating the class belongs to the class
    // statement again.
    line = 7;
    return call(reinterpret_cast<PyObject*>(&PyType_Type), text(s::Ostrel), state.empty_tuple, ns);
}

// Each statement sets `line` before its calls, so an exception carries the line it came from. The
// object is looked up among the globals afresh for each call, as the script would do, so a
// rebinding of `ostrel` in between takes effect.
void run_as_script(int& line, const Globals& g) {
    line = 89; bind_global(s::ostrel, call_kw(global(g, s::Ostrel), kw::make_ostrel, {  // ostrel = Ostrel(
                   text(s::example_project),                                   //     path="E:\Ostrel\OstrelProject",
                   text(s::example_ocf),                                       //     ocf="E:\Ostrel\OstrelProject\config.ocf",
                   Py_True}));                                                //     show=True)
    line = 90; call_method(global(g, s::ostrel), s::set_log_name, text(s::test_mf4));  // ostrel.set_log_name("test.mf4")
    line = 91; call_method(global(g, s::ostrel), s::start_mse);               // ostrel.start_mse()
    line = 93; call_method(global(g, s::ostrel), s::stop_mse);                // ostrel.stop_mse()
    line = 94; call_method(global(g, s::ostrel), s::close);                   // ostrel.close()
}

// Steps after the module record is set. `line` is the source line reported
// with "init ostrel"; 0 while no entry is due.
void start_up(PyObject* module, int& line, Step& step) {
    step.now("reading the module's dictionary");
    // The dictionary is borrowed from the module; the record adds its own reference. `import` and
    // `bind_global` both rely on it.
    set_record(state.module_dict, PyModule_GetDict(module));
    if (!state.module_dict) raise_failed();
    step.now("binding __builtins__");
    Ref builtins = import_module("builtins");
    set_record(state.builtins, builtins.get());
    check(PyObject_SetAttrString(module, "__builtins__", builtins.get()));
    step.now("binding __version__");
    check(PyModule_AddStringConstant(module, "__version__", OSTREL_VERSION));
    step.now("the runtime-version check");
    check(python(warn_if_older_runtime));
    step.now("making the string table and templates");
    // `text()` has nothing to give before this, which is why the steps above use literals.
    // `prepare_class_test` already looks names up through it, so it must come second.
    check(build_state(tool_tables()));
    check(prepare_class_test());

    // From here a failure gets a traceback entry. Earlier `line` is 0, since the entry's own name
    // comes from the string table just built.
    line = 1;
    step.now("reading types");
    Ref types = import_module("types");
    set_record(state.method_type, attr(types, s::MethodType).get());
    set_record(state.function_type, attr(types, s::FunctionType).get());
    set_record(state.traceback_type, attr(types, s::TracebackType).get());
    step.now("entering sys.modules");
    // Looked up in sys.modules itself: PyImport_GetModule would wait on the
    // import lock of a module being initialised, this one.
    PyObject* modules = PyImport_GetModuleDict();
    Ref entry = Ref::steal(python([&] { return PyObject_GetItem(modules, text(s::ostrel)); }));
    if (!entry) {  // an existing entry is left alone
        // Only KeyError means there is no entry; other errors end the start-up.
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) raise_failed();
        PyErr_Clear();
        check(python([&] { return PyObject_SetItem(modules, text(s::ostrel), module); }));
    }
    step.now("making the code objects");
    // Must exist before `assemble_class`, which hands it to `__init__`.
    if (!records.init_defaults) records.init_defaults = own(PyTuple_Pack(1, Py_True)).release();  // show=True
    make_codes();

    step.now("the imports");
    line = 1; bind_global(s::np, import(s::numpy));                            // import numpy as np
    line = 2; bind_global(s::pyostrel, import(s::pyostrel));                   // import pyostrel
    line = 3; bind_global(s::time, import(s::time));                           // import time
    line = 4; bind_global(s::os, import(s::os));                               // import os

    step.now("assembling the class");
    const Globals g{module, state.module_dict};
    Ref cls = assemble_class(line);                                            // class Ostrel:   7
    // Must precede the script block, which finds the class through the module's globals.
    bind_global(s::Ostrel, cls);

    step.now("the run-as-script block");
    // `__name__` was set from the spec's name in the create step, so an ordinary import as
    // "ostrel" skips the block.
    line = 88; if (eq(global(g, s::dunder_name), text(s::main))) {              // if __name__ == "__main__":
                   run_as_script(line, g);
               }
    step.now("binding __test__");
    // doctest reads extra tests from `__test__`; an empty dictionary adds none. `line` goes back
    // to 1 from the script block's numbers.
    line = 1; bind_global(s::dunder_test, own(PyDict_New()));
}

// Runs the start-up once per process. The module is recorded first because the steps use
// `state.module`, for instance to make the methods. A second call with the same module succeeds at
// once, and one with a different module is refused.
int exec(PyObject* module) noexcept {
    if (state.module) {
        if (state.module == module) return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'ostrel' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    set_record(state.module, module);
    Step step{"the exec step"};
    // Declared outside the lambda, so the value reached is still there after an exception has
    // unwound `start_up`.
    int line = 0;
    if (at_boundary(false, [&] {
            start_up(module, line, step);
            return true;
        }))
        return 0;
    if (line) add_traceback(text(s::init_ostrel), line);
    // Without this, `create_module` would hand out the half-built module again and `exec` would
    // report it as ready.
    set_record(state.module, nullptr);  // a later import starts afresh
    return -1;
}

// The import system calls the create slot first and then the exec slot with the module it
// returned. The zero entry ends the list.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create)},
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
    {0, nullptr},
};

PyMethodDef no_functions[] = {{nullptr, nullptr, 0, nullptr}};

// The size of 0 asks for no per-module storage: what the module keeps lives in the process-wide
// `state` and `records`.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "ostrel", nullptr, 0, no_functions, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace ostrel

// Returns the definition rather than a module, which selects multi-phase initialisation; nothing
// of the module is built until the slots run.
PyMODINIT_FUNC PyInit_ostrel() { return PyModuleDef_Init(&ostrel::module_def); }
