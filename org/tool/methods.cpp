#include "tool/methods.h"

namespace ostrel {

using F = Form;

// clang-format off
const MethodDef methods[method_count] = {
//   name             message name    line  binding: form count required params                     body          local
    {s::dunder_init,  "__init__",     8,  {F::tail,  4, 3, {s::self, s::path, s::ocf, s::show}},  ostrel_init,  no_name},
    {s::init,         "init",         18, {F::fixed, 1, 1, {s::self}},                            init,         no_name},
    {s::set_log,      "set_log",      29, {F::tail,  2, 2, {s::self, s::file}},                   set_log,      no_name},
    {s::set_log_dir,  "set_log_dir",  33, {F::fixed, 2, 2, {s::self, s::log_dir}},                set_log_dir,  no_name},
    {s::set_log_name, "set_log_name", 36, {F::fixed, 2, 2, {s::self, s::log_name}},               set_log_name, s::file},
    {s::start_mse,    "start_mse",    42, {F::fixed, 1, 1, {s::self}},                            start_mse,    no_name},
    {s::stop_mse,     "stop_mse",     52, {F::fixed, 1, 1, {s::self}},                            stop_mse,     no_name},
    {s::close,        "close",        62, {F::fixed, 1, 1, {s::self}},                            close,        no_name},
    {s::get_sig,      "get_sig",      71, {F::tail,  2, 2, {s::self, s::sig}},                    get_sig,      s::res},
    {s::set_sig,      "set_sig",      80, {F::tail,  3, 3, {s::self, s::sig, s::val}},            set_sig,      no_name},
};
// clang-format on

ToolRecords records;

}  // namespace ostrel
