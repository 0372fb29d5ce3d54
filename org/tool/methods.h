// The ten functions of the class Ostrel, in the order the class lists them.
#pragma once

#include "frame/function.h"
#include "tool/names.h"

namespace ostrel {

constexpr int method_count = 10;
static_assert(method_count <= max_methods, "the state has no room for every method");
extern const MethodDef methods[method_count];

// Bodies, one file per area.
Ref ostrel_init(Frame& f);  // __init__
Ref init(Frame& f);
Ref close(Frame& f);
Ref set_log(Frame& f);
Ref set_log_dir(Frame& f);
Ref set_log_name(Frame& f);
Ref start_mse(Frame& f);
Ref stop_mse(Frame& f);
Ref get_sig(Frame& f);
Ref set_sig(Frame& f);

}  // namespace ostrel
