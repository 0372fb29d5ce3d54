#include "frame/ref.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#endif

#ifdef OSTREL_FORCED_UNWIND
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>
#include <unwind.h>
#endif

// The Itanium C++ ABI's per-thread exception state, whose first member is the
// stack of caught exceptions; libc++abi's cxxabi.h does not declare it.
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

// The unwinder's record of the exception the innermost catch took.
const _Unwind_Exception* caught_record() noexcept {
    const char* header = *static_cast<char* const*>(static_cast<void*>(__cxxabiv1::__cxa_get_globals()));
    return header ? reinterpret_cast<const _Unwind_Exception*>(header + record_offset) : nullptr;
}

#ifndef __GLIBCXX__
// libc++abi's terminate handler names no foreign exception, and the one
// libstdc++ throws is foreign to it: its type and message are read here as
// the Itanium C++ ABI lays out a GCC exception (header, then object) and its
// type information, so the process does not end without them.
struct GccHeader {
    const std::type_info* type;
    void* handlers[3];  // destructor, unexpected, terminate
    void* next;
    int handler_count;
    int switch_value;
    const void* action;
    const void* lsda;
    void* catch_temp;
    void* adjusted;
    _Unwind_Exception record;
};
static_assert(sizeof(void*) != 8 || offsetof(GccHeader, record) == 80, "the Itanium ABI's x86-64 header");

struct ClassInfo {
    const void* const* vtable;
    const char* name;
};

struct BaseInfo {
    const ClassInfo* type;
    long offset_flags;
};

const char* rtti_name(const char* name) noexcept { return *name == '*' ? name + 1 : name; }

// Which kind of class type information `info` is, by its own type's name.
bool info_is(const ClassInfo* info, const char* kind) noexcept {
    const auto* of_info = static_cast<const ClassInfo*>(info->vtable[-1]);
    return of_info && std::strcmp(rtti_name(of_info->name), kind) == 0;
}

// How far into an object of type `info` its std::exception lies, through
// public bases at fixed offsets; -1 where it has none there.
long exception_offset(const ClassInfo* info, int depth = 0) noexcept {
    if (std::strcmp(rtti_name(info->name), "St9exception") == 0) return 0;
    if (depth > 32) return -1;
    if (info_is(info, "N10__cxxabiv120__si_class_type_infoE")) {
        return exception_offset(reinterpret_cast<const ClassInfo* const*>(info + 1)[0], depth + 1);
    }
    if (!info_is(info, "N10__cxxabiv121__vmi_class_type_infoE")) return -1;
    const auto* counts = reinterpret_cast<const unsigned*>(info + 1);
    const auto* bases = reinterpret_cast<const BaseInfo*>(counts + 2);
    for (unsigned i = 0; i < counts[1]; ++i) {
        const long flags = bases[i].offset_flags;
        if ((flags & 1) || !(flags & 2)) continue;  // virtual, or not public
        const long inner = exception_offset(bases[i].type, depth + 1);
        if (inner >= 0) return (flags >> 8) + inner;
    }
    return -1;
}

void describe_gcc_exception(const _Unwind_Exception* record) noexcept {
    constexpr std::uint64_t gcc_primary = 0x474e5543432b2b00;  // "GNUCC++\0"
    if (record->exception_class != gcc_primary) return;
    const auto* header = reinterpret_cast<const GccHeader*>(reinterpret_cast<const char*>(record) -
                                                            offsetof(GccHeader, record));
    const auto* type = reinterpret_cast<const ClassInfo*>(header->type);
    if (!type || !type->name) return;
    const char* mangled = rtti_name(type->name);
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const char* name = status == 0 && readable ? readable : mangled;
    const long offset = exception_offset(type);
    if (offset >= 0) {
        const auto* object = reinterpret_cast<const char*>(header + 1) + offset;
        std::fprintf(stderr, "ostrel: a C++ exception of another runtime crossed a call: %s: %s\n", name,
                     reinterpret_cast<const std::exception*>(object)->what());
    } else {
        std::fprintf(stderr, "ostrel: a C++ exception of another runtime crossed a call: %s\n", name);
    }
    std::free(readable);
}
#endif

}  // namespace

void unexpected_unwind() noexcept {
    const _Unwind_Exception* record = caught_record();
    // glibc's forced unwind (pthread_exit, pthread_cancel) carries no
    // exception class; every C++ runtime names its vendor and language in it.
    if (record && record->exception_class == 0) park_thread();
#ifndef __GLIBCXX__
    if (record) describe_gcc_exception(record);
#endif
    // Still caught, so the runtime's terminate handler can name it.
    std::terminate();
}
#endif

}  // namespace ostrel
