#include "tool/methods.h"

namespace ostrel {

using F = Form;

// clang-format off
const MethodDef methods[method_count] = {
//   name            message name     line  binding: form count required params                              body
    {s::dunder_init, "__init__",      8,   {F::tail,  4, 3, {s::self, s::path, s::ocf, s::show}},           ostrel_init,
     "def __init__(self, path, ocf, show=True, *args, **kwargs): pass"},
    {s::init,        "init",          18,  {F::fixed, 1, 1, {s::self}},                                     init,
     "def init(self): pass"},
    {s::set_log,     "set_log",       29,  {F::tail,  2, 2, {s::self, s::file}},                            set_log,
     "def set_log(self, file, *args, **kwargs): pass"},
    {s::set_log_dir, "set_log_dir",   33,  {F::fixed, 2, 2, {s::self, s::log_dir}},                         set_log_dir,
     "def set_log_dir(self, log_dir): pass"},
    {s::set_log_name, "set_log_name", 36,  {F::fixed, 2, 2, {s::self, s::log_name}},                        set_log_name,
     "def set_log_name(self, log_name): file = 0"},
    {s::start_mse,   "start_mse",     42,  {F::fixed, 1, 1, {s::self}},                                     start_mse,
     "def start_mse(self): pass"},
    {s::stop_mse,    "stop_mse",      52,  {F::fixed, 1, 1, {s::self}},                                     stop_mse,
     "def stop_mse(self): pass"},
    {s::close,       "close",         62,  {F::fixed, 1, 1, {s::self}},                                     close,
     "def close(self): pass"},
    {s::get_sig,     "get_sig",       71,  {F::tail,  2, 2, {s::self, s::sig}},                             get_sig,
     "def get_sig(self, sig, *args, **kwargs): res = 0"},
    {s::set_sig,     "set_sig",       80,  {F::tail,  3, 3, {s::self, s::sig, s::val}},                     set_sig,
     "def set_sig(self, sig, val, *args, **kwargs): pass"},
};
// clang-format on

}  // namespace ostrel
