/* Loaded with ctypes into an interpreter under test (tests/crash_report.py
 * builds it with the C compiler at hand; no Python headers: the
 * interpreter's functions are found with dlsym).
 *
 * count_start()/count_stop(): the number of allocation requests (malloc,
 * calloc, realloc) made through the interpreter's three allocator domains in
 * between, counted exactly as _testcapi.set_nomemory counts them, so that
 * set_nomemory(k, k + 1) for k below the count fails each of them once.
 *
 * install_crash_report(): on SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT,
 * writes the crashing thread's C stack to stderr, one frame a line,
 *     sweep-frame <pc> <object file> +<offset> <nearest dynamic symbol>
 * (the fields separated by tabs)
 * between "sweep-crash <signal>" and "sweep-end", then lets the signal kill
 * the process. The first frame is the instruction that faulted; where that is
 * in no mapped object (a call through a null or wild pointer) the return
 * address the call left on the stack follows it, since the unwinder cannot
 * step out of such a frame. Only async-signal-safe output (write) is used;
 * dladdr and backtrace are the usual exceptions, preloaded at install time. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

/* ---- allocation counting -------------------------------------------- */

/* PyMemAllocatorEx, unchanged since 3.5. */
typedef struct {
    void* ctx;
    void* (*malloc)(void* ctx, size_t size);
    void* (*calloc)(void* ctx, size_t nelem, size_t elsize);
    void* (*realloc)(void* ctx, void* ptr, size_t new_size);
    void (*free)(void* ctx, void* ptr);
} Allocator;

typedef void (*allocator_fn)(int domain, Allocator* allocator);

static Allocator saved[3]; /* PYMEM_DOMAIN_RAW, _MEM, _OBJ */
static long counted;

static void* count_malloc(void* ctx, size_t size) {
    Allocator* a = ctx;
    ++counted;
    return a->malloc(a->ctx, size);
}
static void* count_calloc(void* ctx, size_t nelem, size_t elsize) {
    Allocator* a = ctx;
    ++counted;
    return a->calloc(a->ctx, nelem, elsize);
}
static void* count_realloc(void* ctx, void* ptr, size_t new_size) {
    Allocator* a = ctx;
    ++counted;
    return a->realloc(a->ctx, ptr, new_size);
}
static void count_free(void* ctx, void* ptr) {
    Allocator* a = ctx;
    a->free(a->ctx, ptr);
}

/* Called with the GIL held, as set_nomemory is. 0 on success. */
int count_start(void) {
    allocator_fn get = (allocator_fn)dlsym(RTLD_DEFAULT, "PyMem_GetAllocator");
    allocator_fn set = (allocator_fn)dlsym(RTLD_DEFAULT, "PyMem_SetAllocator");
    if (!get || !set) return -1;
    counted = 0;
    for (int domain = 0; domain < 3; ++domain) {
        get(domain, &saved[domain]);
        Allocator hook = {&saved[domain], count_malloc, count_calloc, count_realloc, count_free};
        set(domain, &hook);
    }
    return 0;
}

long count_stop(void) {
    allocator_fn set = (allocator_fn)dlsym(RTLD_DEFAULT, "PyMem_SetAllocator");
    for (int domain = 0; domain < 3; ++domain) set(domain, &saved[domain]);
    return counted;
}

/* ---- crash report --------------------------------------------------- */

static void put(const char* s) {
    size_t n = strlen(s);
    while (n) {
        ssize_t w = write(2, s, n);
        if (w <= 0) return;
        s += w;
        n -= (size_t)w;
    }
}

static void put_hex(uintptr_t v) {
    char buf[2 + 2 * sizeof v + 1];
    char* p = buf + sizeof buf - 1;
    *p = '\0';
    do {
        *--p = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v);
    *--p = 'x';
    *--p = '0';
    put(p);
}

/* One line, its fields separated by tabs (a path may hold spaces); 0 when
 * the address lies in no mapped object. */
static int put_frame(void* pc) {
    Dl_info info;
    int found = dladdr(pc, &info) && info.dli_fname;
    put("sweep-frame\t");
    put_hex((uintptr_t)pc);
    if (found) {
        put("\t");
        put(info.dli_fname);
        put("\t+");
        put_hex((uintptr_t)pc - (uintptr_t)info.dli_fbase);
        if (info.dli_sname) {
            put("\t");
            put(info.dli_sname);
            put("+");
            put_hex((uintptr_t)pc - (uintptr_t)info.dli_saddr);
        }
    } else {
        put("\t?");
    }
    put("\n");
    return found;
}

static void report(int sig, siginfo_t* si, void* context) {
    (void)si;
    put("sweep-crash ");
    put_hex((uintptr_t)sig);
    put("\n");
    int known = 0; /* whether the context names the faulting instruction */
    void* pc = NULL;
    void* sp = NULL;
#if defined(__x86_64__)
    const ucontext_t* uc = context;
    pc = (void*)uc->uc_mcontext.gregs[REG_RIP];
    sp = (void*)uc->uc_mcontext.gregs[REG_RSP];
    known = 1;
#elif defined(__aarch64__)
    const ucontext_t* uc = context;
    pc = (void*)uc->uc_mcontext.pc;
    known = 1;
#else
    (void)context;
#endif
    void* frames[128];
    int n = backtrace(frames, 128);
    /* The handler's own frames and the signal trampoline come first: the
     * stack proper starts after the faulting instruction's frame. */
    int from = 0;
    if (known) {
        int at = -1;
        for (int i = 0; i < n && at < 0; ++i)
            if (frames[i] == pc) at = i;
        if (!put_frame(pc) && sp) put_frame(*(void**)sp);
        from = at >= 0 ? at + 1 : n; /* not found: the unwinder stopped there */
    }
    for (int i = from; i < n; ++i) put_frame(frames[i]);
    put("sweep-end\n");
    signal(sig, SIG_DFL);
    raise(sig);
}

int install_crash_report(void) {
    void* warm[2];
    backtrace(warm, 2); /* loads the unwinder now, not inside the handler */
    Dl_info info;
    dladdr((void*)install_crash_report, &info);
    static char stack[1 << 16]; /* a stack overflow still gets its report */
    stack_t alt = {.ss_sp = stack, .ss_size = sizeof stack};
    if (sigaltstack(&alt, NULL) != 0) return -1;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = report;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    int signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
    for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i)
        if (sigaction(signals[i], &action, NULL) != 0) return -1;
    return 0;
}
