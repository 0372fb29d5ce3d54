#include "frame/ref.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#include <unistd.h>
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

}  // namespace ostrel
