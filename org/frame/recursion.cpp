#include "frame/recursion.h"

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace ostrel {
namespace {

using Address = std::uintptr_t;

// What an entry leaves to the code below it: a quarter of the stack, at most
// 512 KiB (the package's own C calls and the interpreter's error handling run
// there).
constexpr std::size_t max_reserve = 512 * 1024;

// The current thread's stack as [low, high); false if the system won't say.
bool thread_stack(Address& low, Address& high) {
#if defined(_WIN32)
    // From the base of the whole reservation, not of the committed part: the
    // stack grows into it page by page behind its guard page, and CPython
    // passes threading.stack_size() as a thread's commit, so its threads
    // reserve as much as the executable's main thread (2,000,000 bytes for
    // python.exe). The region holding this frame is committed up to the top.
    MEMORY_BASIC_INFORMATION info{};
    if (!VirtualQuery(&info, &info, sizeof info)) return false;
    low = reinterpret_cast<Address>(info.AllocationBase);
    high = reinterpret_cast<Address>(info.BaseAddress) + info.RegionSize;
    return true;
#elif defined(__APPLE__)
    pthread_t self = pthread_self();
    high = reinterpret_cast<Address>(pthread_get_stackaddr_np(self));
    low = high - pthread_get_stacksize_np(self);
    return true;
#elif defined(__linux__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
    void* base = nullptr;
    std::size_t size = 0;
    const bool ok = pthread_attr_getstack(&attr, &base, &size) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) return false;
    low = reinterpret_cast<Address>(base);
    high = low + size;
    return true;
#else
    (void)low;
    (void)high;
    return false;
#endif
}

}  // namespace

StackBounds measure_stack() {
    StackBounds b;
    Address low, high;
    if (!thread_stack(low, high) || high <= low) {
        b.low = 1;  // unknown: never refuse
        return b;
    }
    std::size_t reserve = (high - low) / 4;
    if (reserve > max_reserve) reserve = max_reserve;
    b.low = low;
    b.floor = low + reserve;
    return b;
}

}  // namespace ostrel
