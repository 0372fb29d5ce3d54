// The one header that includes the interpreter's: the module is built against
// the limited API of 3.10 and nothing else, so one binary serves 3.10 on.
#pragma once

#if !defined(Py_LIMITED_API) || Py_LIMITED_API != 0x030A0000
#error "ostrel is built against the 3.10 limited API: define Py_LIMITED_API=0x030A0000"
#endif

#include <Python.h>
#include <structmember.h>
