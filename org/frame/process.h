// The process-wide records: one module, one interpreter per process.
#pragma once

#include <Python.h>

#include <cstdint>

namespace ostrel::process {

inline std::int64_t interpreter_id = -1;
inline PyObject* module = nullptr;       // set while an exec step runs or after it succeeded
inline PyObject* module_dict = nullptr;  // that module's attribute dictionary
inline PyObject* builtins = nullptr;     // fallback of global lookup
inline PyObject* method_type = nullptr;  // types.MethodType, binds functions to instances
inline PyObject* function_type = nullptr;   // types.FunctionType, for traceback entries
inline PyObject* traceback_type = nullptr;  // types.TracebackType
inline PyObject* empty_tuple = nullptr;

}  // namespace ostrel::process
