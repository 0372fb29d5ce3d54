// Stands in for the interpreter's python3XY.dll (XY = STANDIN_MINOR) beside
// tests/native/windows_parts.exe: the version text, the functions the module
// looks up there, each answering with a marker that names this DLL and the
// function, and the interpreter's calls that free an object, call back into
// an extension and end a thread.
#include <windows.h>

#include <process.h>

#include <cstddef>
#include <cstdint>

#ifndef STANDIN_MINOR
#error "build with -DSTANDIN_MINOR=<minor version>"
#endif

#define STANDIN_TEXT2(minor) "3." #minor ".4 (stand-in for python3" #minor ".dll)"
#define STANDIN_TEXT(minor) STANDIN_TEXT2(minor)

namespace {

// What windows_parts.cpp expects from this DLL's function number `function`.
void* marker(int function) { return reinterpret_cast<void*>(std::uintptr_t{STANDIN_MINOR} * 16 + function); }

long deallocs = 0;

}  // namespace

extern "C" {

__declspec(dllexport) const char* Py_GetVersion() { return STANDIN_TEXT(STANDIN_MINOR); }

__declspec(dllexport) void* PyObject_Vectorcall(void*, void* const*, std::size_t, void*) { return marker(1); }
__declspec(dllexport) void* PyObject_VectorcallMethod(void*, void* const*, std::size_t, void*) { return marker(3); }

// 3.10's helpers behind its inline PyObject_Vectorcall, and what that calls.
__declspec(dllexport) void* _PyObject_MakeTpCall(void*, void*, void* const*, std::ptrdiff_t, void*) { return marker(5); }
__declspec(dllexport) void* _Py_CheckFunctionResult(void*, void*, void* result, const char*) { return result; }
__declspec(dllexport) void* PyThreadState_Get() { return marker(6); }
__declspec(dllexport) unsigned long PyType_GetFlags(void*) { return 0; }

// The thread state is an int here: entering adds the marker, leaving takes it off.
__declspec(dllexport) void PyThreadState_EnterTracing(void* thread) {
    *static_cast<int*>(thread) += STANDIN_MINOR * 16 + 4;
}
__declspec(dllexport) void PyThreadState_LeaveTracing(void* thread) {
    *static_cast<int*>(thread) -= STANDIN_MINOR * 16 + 4;
}

__declspec(dllexport) void _Py_Dealloc(void*) { InterlockedIncrement(&deallocs); }
__declspec(dllexport) long standin_deallocs() { return InterlockedCompareExchange(&deallocs, 0, 0); }

// A C frame of the interpreter's between the caller and an extension's function.
__declspec(dllexport) int standin_call(int (*function)(void*), void* arg) { return function(arg) + 1; }

// What 3.10-3.13 do to a daemon thread that wants the GIL back after
// finalisation began (PyThread_exit_thread): no unwinding.
__declspec(dllexport) void standin_end_thread() { _endthreadex(0); }

}  // extern "C"
