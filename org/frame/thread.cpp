#include "frame/ref.h"

#include <exception>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#endif

#ifdef OSTREL_FORCED_UNWIND
#include <cstddef>
#include <cxxabi.h>
#include <unwind.h>
#endif

// The Itanium C++ ABI's: the first member of what it returns is the stack of
// caught exceptions. Declared here as libc++abi's cxxabi.h does not.
#if defined(OSTREL_FORCED_UNWIND) && !defined(__GLIBCXX__)
namespace __cxxabiv1 {
extern "C" void* __cxa_get_globals() noexcept;
}
#endif

namespace ostrel {

void park_thread() noexcept {
#if defined(_WIN32)
    for (;;) Sleep(INFINITE);
#else
    // No signal handler may run here: it would be Python's, without the GIL.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) pause();
#endif
}

#ifdef OSTREL_FORCED_UNWIND
namespace {

// libstdc++ and libc++abi alike treat the forced unwind and another runtime's
// exception as foreign, and both catch a foreign exception by recording, as
// the innermost caught one, the address of an exception header that would
// end with it. A native exception's header is followed by its object, which
// measures how far from that address the unwinder's record lies.
struct Probe {};

std::ptrdiff_t measure_record_offset() noexcept {
    try {
        throw Probe{};
    } catch (const Probe& probe) {
        const char* header = *static_cast<char* const*>(static_cast<void*>(__cxxabiv1::__cxa_get_globals()));
        return reinterpret_cast<const char*>(&probe) - header - static_cast<std::ptrdiff_t>(sizeof(_Unwind_Exception));
    }
    return 0;
}

// Measured at load, not inside the catch of a foreign exception.
const std::ptrdiff_t record_offset = measure_record_offset();

// glibc's forced unwind (pthread_exit, pthread_cancel) carries no exception
// class; every C++ runtime names its vendor and language in it.
bool forced_unwind_in_flight() noexcept {
    const char* header = *static_cast<char* const*>(static_cast<void*>(__cxxabiv1::__cxa_get_globals()));
    if (!header) return false;
    const auto* record = reinterpret_cast<const _Unwind_Exception*>(header + record_offset);
    return record->exception_class == 0;
}

}  // namespace

void unexpected_unwind() noexcept {
    if (forced_unwind_in_flight()) park_thread();
    // Still caught, so the runtime's terminate handler can name it.
    std::terminate();
}
#endif

}  // namespace ostrel
