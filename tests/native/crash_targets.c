/* Crashes on request, for the tests of tests/crash_report.py: loaded with
 * ctypes in a child process and named there as the module's library, so that
 * each way of crashing is told apart as a crash in the module would be. */
#include <dlfcn.h>
#include <stddef.h>

typedef void* (*getattr_fn)(void*, void*);

/* A fault in this library's own code. */
void write_null(void) { *(volatile int*)NULL = 1; }

/* A call through a null function pointer: the faulting address is in no
 * object, and the caller is found on the stack. */
void call_null(void) {
    void (*volatile target)(void) = NULL;
    target();
}

/* The interpreter crashing on what this library handed it. */
void pass_null(void) {
    getattr_fn getattr = (getattr_fn)dlsym(RTLD_DEFAULT, "PyObject_GetAttr");
    if (getattr) getattr(NULL, NULL);
}
