// What the 3.10 limited API leaves out but the running interpreter may offer:
// spelled out here because the 3.10 headers hide these under the limited API;
// used only on an interpreter that has them.
#pragma once

#include <cstddef>

#include "frame/python.h"

namespace ostrel {

using VectorcallFunc = PyObject* (*)(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                                     PyObject* kwnames);
using VectorcallMethodFunc = PyObject* (*)(PyObject* name, PyObject* const* args, std::size_t nargsf,
                                           PyObject* kwnames);
using TracingFunc = void (*)(PyThreadState*);

constexpr std::size_t vectorcall_arguments_offset = std::size_t{1} << (8 * sizeof(std::size_t) - 1);
constexpr unsigned long tpflags_have_vectorcall = 1UL << 11;

struct InterpreterFunctions {
    // PyObject_Vectorcall and PyObject_VectorcallMethod, stable ABI from 3.12
    // on; null before, where the tuple-and-dictionary calls serve.
    VectorcallFunc vectorcall = nullptr;
    VectorcallMethodFunc vectorcall_method = nullptr;
    // PyThreadState_EnterTracing and PyThreadState_LeaveTracing of 3.11,
    // whose full ABI is frozen; null on every other interpreter.
    TracingFunc enter_tracing = nullptr;
    TracingFunc leave_tracing = nullptr;
};

// Looks the functions above up in the running interpreter, where it has them.
InterpreterFunctions resolve_interpreter_functions();

}  // namespace ostrel
