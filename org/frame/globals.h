// Module globals, looked up at every use so a script can replace them.
#pragma once

#include "frame/names.h"
#include "frame/ref.h"

namespace ostrel {

// Where a function finds its globals: the module it was defined in, and that
// module's dictionary (its __globals__). Borrowed from the function; null
// after the garbage collector cleared it.
struct Globals {
    PyObject* module = nullptr;
    PyObject* dict = nullptr;
};

// A module global, else a builtin, else NameError naming the name.
Ref global(const Globals& g, Name name);

}  // namespace ostrel
