// What the 3.10 limited API leaves out but the stable ABI of later versions
// offers. The pieces are spelled out here because the 3.10 headers hide them
// under the limited API; they are used only on an interpreter that has them.
#pragma once

#include <Python.h>

#include <cstddef>

namespace ostrel {

using VectorcallFunc = PyObject* (*)(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                                     PyObject* kwnames);
using VectorcallMethodFunc = PyObject* (*)(PyObject* name, PyObject* const* args, std::size_t nargsf,
                                           PyObject* kwnames);

constexpr std::size_t vectorcall_arguments_offset = std::size_t{1} << (8 * sizeof(std::size_t) - 1);
constexpr unsigned long tpflags_have_vectorcall = 1UL << 11;

// PyObject_Vectorcall and PyObject_VectorcallMethod, stable ABI from 3.12 on;
// null on older interpreters, which take the tuple-and-dictionary calls.
namespace stable312 {
inline VectorcallFunc vectorcall = nullptr;
inline VectorcallMethodFunc vectorcall_method = nullptr;
}  // namespace stable312

// PyThreadState_EnterTracing and PyThreadState_LeaveTracing of 3.11, whose
// full ABI is frozen; null on every other interpreter.
namespace exact311 {
inline void (*enter_tracing)(PyThreadState*) = nullptr;
inline void (*leave_tracing)(PyThreadState*) = nullptr;
}  // namespace exact311

// Looks the functions above up in the running interpreter, where it has them.
void resolve_interpreter_functions();

}  // namespace ostrel
