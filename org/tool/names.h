// The names and fixed texts of the tool's side: module globals, the class,
// its parameters and attributes, the package's API. Numbered after the lower
// layer's own (frame/names.h); made into strings by the exec step.
#pragma once

#include "frame/names.h"
#include "frame/state.h"

namespace ostrel {

// Identifiers: interned, so attribute and keyword lookups hit by identity.
#define OSTREL_IDENTIFIERS(X)                                                 \
    /* globals and imported modules */                                       \
    X(np, "np") X(numpy, "numpy") X(pyostrel, "pyostrel") X(time, "time")    \
    X(os, "os") X(Ostrel, "Ostrel") X(ostrel, "ostrel")                      \
    /* module and class attributes */                                        \
    X(dunder_name, "__name__") X(dunder_test, "__test__")                    \
    X(dunder_module, "__module__") X(dunder_qualname, "__qualname__")        \
    X(dunder_dict, "__dict__")                                               \
    /* parameters, locals and instance attributes */                         \
    X(self, "self") X(path, "path") X(ocf, "ocf") X(show, "show")            \
    X(app, "app") X(log_dir, "log_dir") X(log_name, "log_name")              \
    X(recoder, "recoder") X(module, "module") X(file, "file") X(sig, "sig")  \
    X(val, "val") X(res, "res")                                              \
    /* the ten functions */                                                  \
    X(dunder_init, "__init__") X(init, "init") X(set_log, "set_log")         \
    X(set_log_dir, "set_log_dir") X(set_log_name, "set_log_name")            \
    X(start_mse, "start_mse") X(stop_mse, "stop_mse") X(close, "close")      \
    X(get_sig, "get_sig") X(set_sig, "set_sig")                              \
    /* the automation package, numpy, time, os */                            \
    X(project_path, "project_path") X(modal_mode, "modal_mode")              \
    X(clear_device_list, "clear_device_list")                                \
    X(load_ocf_file, "load_ocf_file") X(ocf_file, "ocf_file")                \
    X(get_recorder_by_index, "get_recorder_by_index")                        \
    X(get_module_by_index, "get_module_by_index")                            \
    X(switch_ecu_on_offline, "switch_ecu_on_offline") X(online, "online")    \
    X(exit, "exit") X(close_ostrel, "close_ostrel")                          \
    X(start_data_acquisition, "start_data_acquisition")                      \
    X(stop_data_acquisition, "stop_data_acquisition")                        \
    X(get_state, "get_state") X(start, "start") X(stop, "stop")              \
    X(set_mdf_filename, "set_mdf_filename")                                  \
    X(get_calibration_object, "get_calibration_object") X(value, "value")    \
    X(values, "values") X(tolist, "tolist") X(array, "array")                \
    X(sleep, "sleep") X(join, "join")

// Fixed texts: plain strings. (Literals are used only by start-up, for what
// it reads before the table exists and for the interpreter's own modules it
// imports, and by the messages the C API formats.)
#define OSTREL_TEXTS(X)                                                       \
    X(init_ostrel, "init ostrel") X(main, "__main__")                         \
    X(default_dir, "E:") X(default_name, "Ostrel.mf4") X(mf4, ".mf4")         \
    X(test_mf4, "test.mf4") X(example_project, "E:\\Ostrel\\OstrelProject")   \
    X(example_ocf, "E:\\Ostrel\\OstrelProject\\config.ocf")                  \
    X(scalar_class, "<class 'pyostrel.calibration_object.ScalarCalibrationObject'>") \
    X(scalar_module, "pyostrel.calibration_object") X(scalar_qualname, "ScalarCalibrationObject")

namespace s {
enum ToolName : Name {
    tool_names_begin = frame_names_end - 1,
#define OSTREL_ENUM(member, text) member,
    OSTREL_IDENTIFIERS(OSTREL_ENUM) OSTREL_TEXTS(OSTREL_ENUM)
#undef OSTREL_ENUM
    tool_names_end
};
}  // namespace s

// Every keyword list a body or start-up passes: its name, then its keywords
// in the order the call writes them. One row gives the list's constant in kw
// (for call_kw) and its entry in the table.
#define OSTREL_KEYWORD_LISTS(X)                                                \
    X(open_app, s::project_path, s::modal_mode, s::clear_device_list)         \
    X(load_ocf, s::ocf_file)                                                  \
    X(go_online, s::online)                                                   \
    X(exit_app, s::close_ostrel)                                              \
    X(make_ostrel, s::path, s::ocf, s::show)

namespace kw {
enum Row : int {
#define OSTREL_ROW(list, ...) list##_row,
    OSTREL_KEYWORD_LISTS(OSTREL_ROW)
#undef OSTREL_ROW
    rows
};
#define OSTREL_CONSTANT(list, ...) constexpr Keywords<keyword_list(__VA_ARGS__).size> list{list##_row};
OSTREL_KEYWORD_LISTS(OSTREL_CONSTANT)
#undef OSTREL_CONSTANT
}  // namespace kw

// The tables the exec step adds to the state.
ToolTables tool_tables();

}  // namespace ostrel
