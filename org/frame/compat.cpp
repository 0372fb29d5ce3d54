#include "frame/compat.h"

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

}  // namespace

std::uint32_t runtime_version() noexcept {
    static const std::uint32_t parsed = parse_version(Py_GetVersion());
    return parsed;
}

InterpreterFunctions resolve_interpreter_functions() {
    InterpreterFunctions api;
    const std::uint32_t minor = runtime_version() & 0xFFFF0000u;
    api.slots_of_any_type = minor >= version(3, 10);
    if (minor >= version(3, 12)) {
        resolve(api.vectorcall, stable_symbol("PyObject_Vectorcall"));
        resolve(api.vectorcall_method, stable_symbol("PyObject_VectorcallMethod"));
        api.vectorcall_type = true;
        api.names_attribute_errors = true;
    } else if (minor == version(3, 11) || minor == version(3, 10)) {
        if (minor == version(3, 11)) resolve(api.vectorcall, interpreter_symbol("PyObject_Vectorcall"));
        else resolve(api.vectorcall_dict, interpreter_symbol("PyObject_VectorcallDict"));
        resolve(api.vectorcall_method, interpreter_symbol("PyObject_VectorcallMethod"));
        api.vectorcall_type = true;
    }
    api.counts_stack_depth = minor >= version(3, 14);
    if (minor == version(3, 11)) {
        resolve(api.enter_tracing, interpreter_symbol("PyThreadState_EnterTracing"));
        resolve(api.leave_tracing, interpreter_symbol("PyThreadState_LeaveTracing"));
        if (!api.leave_tracing) api.enter_tracing = nullptr;  // both or neither
    } else if (minor == version(3, 10)) {
        api.enter_tracing = enter_tracing_310;
        api.leave_tracing = leave_tracing_310;
    }
    return api;
}

}  // namespace ostrel
