// Runs the module's Windows-only native parts, built with the module's flags
// (tools/windows_wheel.sh runs it under Wine: no Windows interpreter runs
// here). Beside it: python3.dll, forwarding to python3XY.dll, both stand-ins
// (python_standin.cpp), and a decoy python3XY.dll of another version.
//
//   windows_parts.exe X.Y   (the version the stand-ins play)
//
// Prints one line per check; the exit status is the number that failed.
#include <windows.h>

#include <malloc.h>
#include <process.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "frame/compat.h"
#include "frame/recursion.h"
#include "frame/ref.h"
#include "frame/version.h"

#if defined(_MSC_VER)
#define NOINLINE __declspec(noinline)
#else
#define NOINLINE __attribute__((noinline))
#endif

namespace {

using Address = std::uintptr_t;
constexpr std::size_t KiB = 1024;

int failures = 0;

void check(bool ok, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::printf("%s ", ok ? "ok  " : "FAIL");
    std::vprintf(format, args);
    std::printf("\n");
    va_end(args);
    if (!ok) ++failures;
}

Address frame_address() {
#if defined(_MSC_VER)
    return reinterpret_cast<Address>(_AddressOfReturnAddress());
#else
    return reinterpret_cast<Address>(__builtin_frame_address(0));
#endif
}

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// ---- Stack bounds, on threads with stacks of several sizes

struct Refused {
    int depth;
};

// What one thread finds about its own stack.
struct Probe {
    bool fresh = false;           // its stack_bounds not measured yet
    ULONG_PTR low = 0, high = 0;  // the system's limits of its stack
    ostrel::StackBounds bounds;
    Address refused_at = 0;  // the frame that would refuse an entry
    int depth = -1;          // frames of about 1 KiB down to there
};

// Below a refused entry the interpreter sets the error and the module
// unwinds: here half the reserve is taken, then a C++ exception thrown.
[[noreturn]] NOINLINE void below_refusal(int depth) {
    const ostrel::StackBounds& b = ostrel::stack_bounds;
    const std::size_t room = (b.floor - b.low) / 2;
    volatile char* taken = static_cast<volatile char*>(alloca(room));
    for (std::size_t i = 0; i < room; i += 512) taken[i] = 1;
    throw Refused{depth};
}

NOINLINE int descend(int depth, Address& refused_at) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == 1 << 20) return 0;  // 1 GiB down: no stack is that deep, the bounds are unknown
    if (ostrel::stack_nearly_full()) {
        refused_at = frame_address();
        below_refusal(depth);
    }
    return descend(depth + 1, refused_at) + frame[0];
}

void probe(Probe& p) {
    p.fresh = ostrel::stack_bounds.low == 0;
    GetCurrentThreadStackLimits(&p.low, &p.high);
    try {
        descend(0, p.refused_at);
    } catch (const Refused& r) {
        p.depth = r.depth;
    }
    p.bounds = ostrel::stack_bounds;
}

unsigned __stdcall probe_thread(void* p) {
    probe(*static_cast<Probe*>(p));
    return 0;
}

// `reservation` > 0: a thread with exactly that much stack reserved; else,
// as CPython's threads with threading.stack_size(commit): that much
// committed, the executable's default reserved.
Probe on_thread(std::size_t reservation, std::size_t commit = 0) {
    Probe p;
    const unsigned size = static_cast<unsigned>(reservation ? reservation : commit);
    const HANDLE thread = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, size, probe_thread, &p, reservation ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr));
    if (!thread) {
        check(false, "starting a thread with %u KiB of stack", size / unsigned{KiB});
        return p;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return p;
}

void check_probe(const char* name, const Probe& p, std::size_t reservation) {
    const std::size_t size = p.high - p.low;
    const std::size_t reserve = std::min<std::size_t>(size / 4, 512 * KiB);
    std::printf("     %s: stack %zu KiB, floor %zu KiB above its base, refused %d frames down\n", name, size / KiB,
                static_cast<std::size_t>(p.bounds.floor - p.bounds.low) / KiB, p.depth);
    if (reservation && under_wine() && reservation < 1024 * KiB) {
        std::printf("     %s: Wine reserves 1 MiB at least, so this size is tried on Windows only\n", name);
    } else if (reservation) {
        check(size == reservation, "%s: the system reserved the %zu KiB asked for", name, reservation / KiB);
    }
    check(p.fresh, "%s: the thread's stack bounds start unmeasured (thread_local)", name);
    check(p.bounds.low == p.low, "%s: measured base is the reservation's base (GetCurrentThreadStackLimits)", name);
    check(p.bounds.floor == p.low + reserve, "%s: floor leaves a quarter of the stack, at most 512 KiB", name);
    check(p.depth > 0 && p.refused_at < p.bounds.floor && p.refused_at + 2 * KiB >= p.bounds.floor,
          "%s: recursion refused within a frame of the floor, with half the reserve then used and a C++ "
          "exception thrown and caught",
          name);
}

void stack_bounds() {
    Probe main_thread;
    probe(main_thread);
    check_probe("main thread", main_thread, 0);
    // CPython's threads reserve megabytes; 256 KiB is already far below, and
    // on a smaller stack a quarter left as the reserve gets close to the
    // pages at the reservation's base that Windows keeps back.
    for (std::size_t reservation : {256 * KiB, 1024 * KiB, 8192 * KiB}) {
        char name[48];
        std::snprintf(name, sizeof name, "thread reserving %zu KiB", reservation / KiB);
        check_probe(name, on_thread(reservation), reservation);
    }
    // CPython passes threading.stack_size() to _beginthreadex as the commit:
    // the stack still grows into the executable's default reservation.
    check_probe("thread committing 256 KiB", on_thread(0, 256 * KiB), 0);
    check(ostrel::stack_bounds.low == main_thread.bounds.low && ostrel::stack_bounds.floor == main_thread.bounds.floor,
          "main thread: its stack bounds are its own after the other threads measured theirs (thread_local)");
}

// ---- The interpreter's own functions, found in the DLL of the running version

void* marker(unsigned minor, int function) {
    return reinterpret_cast<void*>(std::uintptr_t{minor} * 16 + function);
}

void lookups(unsigned minor) {
    // A second interpreter DLL of another version in the process, as when a
    // host application embeds its own: its functions must not be taken.
    wchar_t decoy[32];
    std::swprintf(decoy, sizeof decoy / sizeof decoy[0], L"python3%u.dll", minor == 10 ? 11u : 10u);
    check(LoadLibraryW(decoy) != nullptr, "decoy %ls loaded", decoy);

    check((ostrel::runtime_version() >> 16 & 0xFF) == minor, "runtime version 3.%u read through python3.dll", minor);
    ostrel::resolve_interpreter_functions();
    const ostrel::InterpreterFunctions& api = ostrel::api;
    // A callee whose type takes no vector calls (the stand-in's
    // PyType_GetFlags answers 0): 3.10's inline PyObject_Vectorcall, which
    // the module spells out, hands it to python310.dll's _PyObject_MakeTpCall.
    alignas(16) static unsigned char type_storage[64];
    PyObject callee{};
    callee.ob_refcnt = 1;
    callee.ob_type = reinterpret_cast<PyTypeObject*>(type_storage);
    void* const none = nullptr;
    void* vectorcall = api.vectorcall ? api.vectorcall(&callee, nullptr, 0, nullptr) : none;
    void* method = api.vectorcall_method ? api.vectorcall_method(nullptr, nullptr, 0, nullptr) : none;
    check(vectorcall == marker(minor, minor == 10 ? 5 : 1), "PyObject_Vectorcall %s",
          minor == 10 ? "spelled out, its tp_call from python310.dll" : "from this version's DLL");
    check(method == marker(minor, 3), "PyObject_VectorcallMethod from this version's DLL%s",
          minor >= 12 ? " (through python3.dll's forwarder)" : "");
    if (minor == 11) {
        int thread = 0;
        if (api.enter_tracing) api.enter_tracing(reinterpret_cast<PyThreadState*>(&thread));
        const int entered = thread;
        if (api.leave_tracing) api.leave_tracing(reinterpret_cast<PyThreadState*>(&thread));
        check(entered == 11 * 16 + 4 && thread == 0, "PyThreadState_Enter/LeaveTracing from python311.dll");
    } else {
        check((minor == 10) == (api.enter_tracing != nullptr && api.leave_tracing != nullptr),
              "tracing suspended by %s", minor == 10 ? "3.10's own thread-state field" : "nothing (not needed)");
    }
}

// ---- Calls from the interpreter's C frames; a thread it ends inside a call

template <class F>
F standin(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"python3.dll"), name)));
}

// An extension function as the module's are: its exception is caught inside.
int function_that_throws(void* arg) {
    try {
        throw ostrel::Raised{};
    } catch (const ostrel::Raised&) {
        return *static_cast<int*>(arg);
    }
}

struct Call {
    PyObject object{};
    bool end = false;  // the interpreter ends the thread inside the call
    bool returned = false;
};

unsigned __stdcall call_thread(void* arg) {
    Call& c = *static_cast<Call*>(arg);
    const auto end_thread = standin<void (*)()>("standin_end_thread");
    ostrel::Ref held = ostrel::Ref::borrow(&c.object);
    ostrel::python([&] {
        if (c.end) end_thread();
        return 0;
    });
    c.returned = true;
    return 1;
}

void calls() {
    const auto call = standin<int (*)(int (*)(void*), void*)>("standin_call");
    int value = 41;
    check(call && call(function_that_throws, &value) == 42,
          "a C++ exception thrown and caught in a function the interpreter's C frame called");

    const auto deallocs = standin<long (*)()>("standin_deallocs");
    for (bool end : {false, true}) {
        Call c;
        Py_SET_REFCNT(&c.object, 1);
        c.end = end;
        const HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, call_thread, &c, 0, nullptr));
        WaitForSingleObject(thread, INFINITE);
        DWORD status = 99;
        GetExitCodeThread(thread, &status);
        CloseHandle(thread);
        if (end) {
            // Nothing of ours runs after the interpreter ends the thread: the
            // reference it held stays, as on Linux where the thread is parked.
            check(status == 0 && !c.returned && Py_REFCNT(&c.object) == 2 && deallocs() == 0,
                  "thread ended inside a call: no unwinding, its reference kept, nothing freed without the GIL");
        } else {
            check(status == 1 && c.returned && Py_REFCNT(&c.object) == 1,
                  "thread whose call returns: its reference released");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned minor = argc == 2 ? static_cast<unsigned>(std::atoi(argv[1] + (argv[1][0] == '3' ? 2 : 0))) : 0;
    if (minor < 10) {
        std::fprintf(stderr, "usage: windows_parts.exe 3.Y (Y >= 10)\n");
        return 100;
    }
    stack_bounds();
    lookups(minor);
    calls();
    std::printf("%d failed\n", failures);
    return failures;
}
