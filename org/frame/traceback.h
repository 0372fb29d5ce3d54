// Traceback entries: frames of "org/ostrel.py" pushed onto the current exception.
#pragma once

#include "frame/python.h"

namespace ostrel {

// Adds one entry naming `name` at `line`, or none if the entry cannot be made;
// the current exception is never replaced.
void add_traceback(PyObject* name, int line) noexcept;

}  // namespace ostrel
