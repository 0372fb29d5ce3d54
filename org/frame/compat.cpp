#include "frame/compat.h"

#include <cstring>

#include "frame/version.h"

#if defined(_WIN32)
#include <windows.h>

#include <cwchar>
#else
#include <dlfcn.h>
#endif

namespace ostrel {
namespace {

// Stable-ABI functions: stable-ABI extensions link against python3.dll on
// Windows, which exports them from the version that added them on, each as a
// forwarder to python3XY.dll that GetProcAddress follows.
void* stable_symbol(const char* name) {
#if defined(_WIN32)
    HMODULE python = GetModuleHandleW(L"python3.dll");
    return python ? reinterpret_cast<void*>(GetProcAddress(python, name)) : nullptr;
#else
    return dlsym(RTLD_DEFAULT, name);
#endif
}

// Functions outside the stable ABI: python3.dll does not forward them, so on
// Windows they are looked up in the interpreter's own python3XY.dll, named by
// the running version (another version's may be loaded too, by a host that
// embeds one). Only 3.10 and 3.11 get here, whose DLL names are fixed.
void* interpreter_symbol(const char* name) {
#if defined(_WIN32)
    wchar_t dll[32];
    std::swprintf(dll, sizeof dll / sizeof dll[0], L"python3%u.dll", (runtime_version() >> 16) & 0xFF);
    HMODULE python = GetModuleHandleW(dll);
    return python ? reinterpret_cast<void*>(GetProcAddress(python, name)) : nullptr;
#else
    return dlsym(RTLD_DEFAULT, name);
#endif
}

template <class F>
void resolve(F& slot, void* symbol) {
    slot = reinterpret_cast<F>(symbol);
}

// The head of 3.10's PyThreadState, whose layout no 3.10 release changes. A
// non-zero `tracing` makes the interpreter skip the tracer and profiler, as
// 3.11's PyThreadState_EnterTracing does.
struct ThreadStateHead310 {
    void* prev;
    void* next;
    void* interp;
    void* frame;
    int recursion_depth;
    int recursion_headroom;
    int stackcheck_counter;
    int tracing;
};

void enter_tracing_310(PyThreadState* thread) { ++reinterpret_cast<ThreadStateHead310*>(thread)->tracing; }
void leave_tracing_310(PyThreadState* thread) { --reinterpret_cast<ThreadStateHead310*>(thread)->tracing; }

// The head of 3.10's PyTypeObject, likewise unchanged, up to the offset of
// an instance's vector-call pointer.
struct TypeHead310 {
    PyVarObject head;
    const char* name;
    Py_ssize_t basicsize, itemsize;
    destructor dealloc;
    Py_ssize_t vectorcall_offset;
};

using MakeTpCall = PyObject* (*)(PyThreadState*, PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
using CheckResult = PyObject* (*)(PyThreadState*, PyObject*, PyObject*, const char*);
MakeTpCall make_tp_call_310 = nullptr;
CheckResult check_result_310 = nullptr;

// 3.10's PyObject_Vectorcall, which its headers define inline only: the
// callee's own vector call, else its tp_call with the tuple and dict the
// interpreter makes. Keywords then reach a Python function as names and
// values, as its own calls pass them, not through a dict.
PyObject* vectorcall_310(PyObject* callable, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    PyThreadState* thread = PyThreadState_Get();
    PyTypeObject* type = Py_TYPE(callable);
    if (PyType_GetFlags(type) & tpflags_have_vectorcall) {
        VectorcallFunc func;
        std::memcpy(&func, reinterpret_cast<char*>(callable) + reinterpret_cast<TypeHead310*>(type)->vectorcall_offset,
                    sizeof func);
        if (func) return check_result_310(thread, callable, func(callable, args, nargsf, kwnames), nullptr);
    }
    const auto nargs = static_cast<Py_ssize_t>(nargsf & ~vectorcall_arguments_offset);
    return make_tp_call_310(thread, callable, args, nargs, kwnames);
}

PyObject* tuple_of(PyObject* const* args, std::size_t n) {
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(n));
    for (std::size_t i = 0; tuple && i < n; ++i) PyTuple_SetItem(tuple, static_cast<Py_ssize_t>(i), Py_NewRef(args[i]));
    return tuple;
}

}  // namespace

std::uint32_t runtime_version() noexcept {
    static const std::uint32_t parsed = parse_version(Py_GetVersion());
    return parsed;
}

InterpreterFunctions api;

PyObject* call_by_tuple(PyObject* callable, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    PyObject* tuple = tuple_of(args, nargs);
    if (!tuple) return nullptr;
    PyObject* kwargs = nullptr;
    if (kwnames) {
        kwargs = PyDict_New();
        for (Py_ssize_t i = 0; kwargs && i < PyTuple_Size(kwnames); ++i) {
            if (PyDict_SetItem(kwargs, PyTuple_GetItem(kwnames, i), args[nargs + static_cast<std::size_t>(i)]) < 0)
                Py_CLEAR(kwargs);
        }
    }
    PyObject* result = !kwnames || kwargs ? PyObject_Call(callable, tuple, kwargs) : nullptr;
    Py_XDECREF(kwargs);
    Py_DECREF(tuple);
    return result;
}

PyObject* call_method_by_tuple(PyObject* name, PyObject* const* args, std::size_t nargs) {
    PyObject* method = PyObject_GetAttr(args[0], name);
    if (!method) return nullptr;
    PyObject* result = call_by_tuple(method, args + 1, nargs - 1, nullptr);
    Py_DECREF(method);
    return result;
}

void resolve_interpreter_functions() {
    const std::uint32_t minor = runtime_version() & 0xFFFF0000u;
    api = InterpreterFunctions{};
    api.slots_of_any_type = minor >= version(3, 10);
    api.code_qualname = minor >= version(3, 11);
    api.counts_stack_depth = minor >= version(3, 14);
    api.names_attribute_errors = minor >= version(3, 12);
    if (minor >= version(3, 12)) {
        resolve(api.vectorcall, stable_symbol("PyObject_Vectorcall"));
        resolve(api.vectorcall_method, stable_symbol("PyObject_VectorcallMethod"));
        api.vectorcall_type = true;
    } else if (minor == version(3, 11)) {
        resolve(api.vectorcall, interpreter_symbol("PyObject_Vectorcall"));
        resolve(api.vectorcall_method, interpreter_symbol("PyObject_VectorcallMethod"));
        api.vectorcall_type = true;
        resolve(api.enter_tracing, interpreter_symbol("PyThreadState_EnterTracing"));
        resolve(api.leave_tracing, interpreter_symbol("PyThreadState_LeaveTracing"));
        if (!api.leave_tracing) api.enter_tracing = nullptr;  // both or neither
    } else if (minor == version(3, 10)) {
        resolve(make_tp_call_310, interpreter_symbol("_PyObject_MakeTpCall"));
        resolve(check_result_310, interpreter_symbol("_Py_CheckFunctionResult"));
        if (make_tp_call_310 && check_result_310) api.vectorcall = vectorcall_310;
        resolve(api.vectorcall_method, interpreter_symbol("PyObject_VectorcallMethod"));
        api.vectorcall_type = true;
        api.enter_tracing = enter_tracing_310;
        api.leave_tracing = leave_tracing_310;
    }
}

}  // namespace ostrel
