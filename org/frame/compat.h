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

using VectorcallDictFunc = PyObject* (*)(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                                         PyObject* kwdict);

// 3.10 and 3.11 are frozen (no more feature releases, their full ABI stable
// across patch releases), so the vector calls they export, outside their
// limited API, are taken there too; from 3.12 on only the stable ABI's.
struct InterpreterFunctions {
    // PyObject_Vectorcall: stable ABI from 3.12 on, exported by 3.11; 3.10
    // has it inline only.
    VectorcallFunc vectorcall = nullptr;
    // PyObject_VectorcallDict of 3.10, for its positional calls.
    VectorcallDictFunc vectorcall_dict = nullptr;
    // PyObject_VectorcallMethod: stable ABI from 3.12 on, exported since 3.9.
    VectorcallMethodFunc vectorcall_method = nullptr;
    // Whether the module's own functions take vector calls: the type flag
    // and __vectorcalloffset__ work from 3.8 on, stable ABI from 3.12.
    bool vectorcall_type = false;
    // Whether PyType_GetSlot answers for static types too (3.10+; the module
    // loads on 3.9 for the tests that show its warning there).
    bool slots_of_any_type = false;
    // Whether Py_EnterRecursiveCall refuses an entry by the thread's real
    // stack depth (3.14+); before, it only counts.
    bool counts_stack_depth = false;
    // Whether PyObject_GetAttr names attribute and object on the
    // AttributeError it passes on (3.12+).
    bool names_attribute_errors = false;
    // Suspend and resume the thread's tracer and profiler: 3.11's
    // PyThreadState_EnterTracing and PyThreadState_LeaveTracing, their
    // equivalent on 3.10; null from 3.12 on, which needs neither.
    TracingFunc enter_tracing = nullptr;
    TracingFunc leave_tracing = nullptr;
};

// Looks the functions above up in the running interpreter, where it has them.
InterpreterFunctions resolve_interpreter_functions();

}  // namespace ostrel
