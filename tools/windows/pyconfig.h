/* Interpreter configuration for compiling against the limited API for
 * 64-bit Windows with MinGW-w64 (tools/windows_wheel.sh). It replaces the
 * host's pyconfig.h in a copy of the interpreter's include folder, so that
 * Python.h sees the target's settings, not the Linux build's. Only what the
 * stable-ABI headers consult is set; nothing here goes into the wheel. */
#ifndef OSTREL_WINDOWS_CROSS_PYCONFIG_H
#define OSTREL_WINDOWS_CROSS_PYCONFIG_H

#if !defined(_WIN64) || !defined(__MINGW32__)
#error "this pyconfig.h is for the x86_64-w64-mingw32 cross build only"
#endif

/* Which platform: the headers' Windows branches key on these. */
#define MS_WIN64
#define MS_WIN32
#define MS_WINDOWS
#define NT_THREADS
#define WITH_THREAD

/* The interpreter is a DLL: API declarations become dllimport, the module's
 * init function dllexport. */
#define Py_ENABLE_SHARED 1
#define HAVE_DECLSPEC_DLL

/* LLP64: long stays 32 bits, pointers and size_t are 64. */
#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_TIME_T 8
#define SIZEOF_OFF_T 4
#define SIZEOF_FPOS_T 8
#define SIZEOF_HKEY 8
#define SIZEOF_PID_T 4
#define SIZEOF_FLOAT 4
#define SIZEOF_DOUBLE 8
#define SIZEOF__BOOL 1
#define SIZEOF_WCHAR_T 2
#define HAVE_USABLE_WCHAR_T 1
#define HAVE_LONG_LONG 1
#define HAVE_WCHAR_H 1
#define HAVE_STDDEF_H 1
#define HAVE_ERRNO_H 1
#define HAVE_SYS_STAT_H 1

/* Python.h wants ssize_t for Py_ssize_t; MinGW's CRT headers declare it. */
#include <sys/types.h>
#define HAVE_SSIZE_T 1

#define HAVE_COPYSIGN 1
#define HAVE_ROUND 1
#define HAVE_HYPOT 1
#define HAVE_DECL_ISINF 1
#define HAVE_DECL_ISNAN 1
#define HAVE_DECL_ISFINITE 1

#endif
