// Every decision that depends on the running interpreter's version, made once
// by resolve_interpreter_functions into `api`; a search for `api.` finds each
// place that behaves differently by version. What each version gets:
//
//                              3.10          3.11          3.12-3.13     3.14+
//   calls, with keywords too   vector call:  vector call:  vector call:  vector call:
//   (call_vector)              inline one,   exported      stable ABI    stable ABI
//                              spelled out
//   method calls               exported      exported      stable ABI    stable ABI
//   own functions take vector  type flag     type flag     stable ABI    stable ABI
//   calls (vectorcall_type)
//   co_qualname in replace()   no            yes           yes           yes
//   tracer suspended while an  tracing       EnterTracing  not needed    not needed
//   entry's generator is freed field
//   AttributeError gets name   no            no            yes           yes
//   and obj set (GetAttr does)
//   deep entries refused by    stack check   stack check   stack check   the interpreter
//
// 3.10 and 3.11 are frozen (no more feature releases, their full ABI stable
// across patch releases), so what they export or lay out beyond their limited
// API is used there too; from 3.12 on only the stable ABI. 3.9, where the
// module loads only to warn, gets tuple calls throughout. The types are
// spelled out here because the 3.10 headers hide them under the limited API.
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
    // PyObject_Vectorcall, or 3.10's inline one as a function of ours.
    VectorcallFunc vectorcall = nullptr;
    // PyObject_VectorcallMethod.
    VectorcallMethodFunc vectorcall_method = nullptr;
    // Whether the module's own functions take vector calls.
    bool vectorcall_type = false;
    // Whether code.replace() takes co_qualname.
    bool code_qualname = false;
    // Whether PyType_GetSlot answers for static types too (3.10+).
    bool slots_of_any_type = false;
    // Whether Py_EnterRecursiveCall refuses an entry by the thread's real
    // stack depth; before 3.14 it only counts.
    bool counts_stack_depth = false;
    // Whether PyObject_GetAttr names attribute and object on the
    // AttributeError it passes on.
    bool names_attribute_errors = false;
    // Suspend and resume the thread's tracer and profiler; null where
    // dropping an unstarted generator runs no frame.
    TracingFunc enter_tracing = nullptr;
    TracingFunc leave_tracing = nullptr;
};

extern InterpreterFunctions api;

// Fills `api` for the running interpreter.
void resolve_interpreter_functions();

// The tuple convention, where the interpreter offers no vector call.
PyObject* call_by_tuple(PyObject* callable, PyObject* const* args, std::size_t nargs, PyObject* kwnames);
PyObject* call_method_by_tuple(PyObject* name, PyObject* const* args, std::size_t nargs);

// callable(*args[:nargs], **dict(zip(kwnames, args[nargs:]))), kwnames a
// tuple of strings or null; args[-1] is the callee's to borrow.
inline PyObject* call_vector(PyObject* callable, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    if (api.vectorcall) return api.vectorcall(callable, args, nargs | vectorcall_arguments_offset, kwnames);
    return call_by_tuple(callable, args, nargs, kwnames);
}

// args[0].name(*args[1:nargs]), looked up as a method call is.
inline PyObject* call_method_vector(PyObject* name, PyObject* const* args, std::size_t nargs) {
    if (api.vectorcall_method) return api.vectorcall_method(name, args, nargs, nullptr);
    return call_method_by_tuple(name, args, nargs);
}

}  // namespace ostrel
