#include "frame/compat.h"

#include "frame/version.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ostrel {
namespace {

void* interpreter_symbol(const char* name) {
#if defined(_WIN32)
    // Stable-ABI extensions link against python3.dll, which exports these from 3.12 on.
    HMODULE python = GetModuleHandleW(L"python3.dll");
    return python ? reinterpret_cast<void*>(GetProcAddress(python, name)) : nullptr;
#else
    return dlsym(RTLD_DEFAULT, name);
#endif
}

}  // namespace

std::uint32_t runtime_version() noexcept {
    static const std::uint32_t parsed = parse_version(Py_GetVersion());
    return parsed;
}

void resolve_stable312() {
    if (runtime_version() < version(3, 12)) return;
    stable312::vectorcall = reinterpret_cast<VectorcallFunc>(interpreter_symbol("PyObject_Vectorcall"));
    stable312::vectorcall_method =
        reinterpret_cast<VectorcallMethodFunc>(interpreter_symbol("PyObject_VectorcallMethod"));
}

}  // namespace ostrel
