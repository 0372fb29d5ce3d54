// Module globals, looked up at every use so a script can replace them.
#pragma once

#include "frame/ref.h"
#include "frame/strings.h"

namespace ostrel {

// A module global, else a builtin, else NameError.
Ref global(s::Id name);

}  // namespace ostrel
