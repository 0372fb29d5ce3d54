// The ten functions of the class Ostrel, in the order the class lists them.
#pragma once

#include "frame/function.h"

namespace ostrel {

constexpr int method_count = 10;
extern const MethodDef methods[method_count];

// Bodies, one file per area.
Ref ostrel_init(int& line, const Bound& a);  // __init__
Ref init(int& line, const Bound& a);
Ref close(int& line, const Bound& a);
Ref set_log(int& line, const Bound& a);
Ref set_log_dir(int& line, const Bound& a);
Ref set_log_name(int& line, const Bound& a);
Ref start_mse(int& line, const Bound& a);
Ref stop_mse(int& line, const Bound& a);
Ref get_sig(int& line, const Bound& a);
Ref set_sig(int& line, const Bound& a);

}  // namespace ostrel
