// The ten functions of the class Ostrel, in the order the class lists them.
#pragma once

#include "frame/function.h"
#include "frame/python.h"
#include "tool/names.h"

namespace ostrel {

constexpr int method_count = 10;
extern const MethodDef methods[method_count];

// What each function of the class is made from, built once.
struct MethodRecord {
    PyObject* qualname;        // "Ostrel.init"
    PyObject* traceback_name;  // "ostrel.Ostrel.init"
    PyObject* code;            // the signature code object
};

// What start-up makes of the tables above, kept for the process.
struct ToolRecords {
    MethodRecord methods[method_count] = {};
    PyObject* init_defaults = nullptr;  // (True,): __init__'s show=True
};
extern ToolRecords records;

// get_sig's test str(type(res)) == "<class '...ScalarCalibrationObject'>";
// what it reads is found once by prepare_class_test (-1 with an exception set).
int prepare_class_test();
bool is_scalar_class(PyObject* type);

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
