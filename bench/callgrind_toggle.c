/* Starts callgrind's instrumentation from inside the process, so that a child
 * of instructions.py runs its start-up (numpy's import and the rest) at the
 * speed of uninstrumented valgrind and is counted only from the calls on. */
#include <valgrind/callgrind.h>

void start_instrumentation(void) { CALLGRIND_START_INSTRUMENTATION; }
