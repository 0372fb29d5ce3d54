// Traceback entries: frames of "org/ostrel.py" pushed onto the current exception.
#pragma once

#include <Python.h>

namespace ostrel {

// Adds one entry naming `name` at `line`, or none if the entry cannot be made;
// the current exception is never replaced.
void add_traceback(PyObject* name, int line);

// Compiles what entries are made from; -1 with an exception set.
int prepare_traceback();

}  // namespace ostrel
