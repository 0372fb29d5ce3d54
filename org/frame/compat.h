// What the 3.10 limited API leaves out but the stable ABI of later versions
// offers, plus compiler portability.
#pragma once

#include <Python.h>

#include <cstddef>

namespace ostrel {

// Vectorcall is stable ABI from 3.12 on; its pieces are spelled out here
// because the 3.10 headers hide them under the limited API.
using VectorcallFunc = PyObject* (*)(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                                     PyObject* kwnames);
constexpr std::size_t vectorcall_arguments_offset = std::size_t{1} << (8 * sizeof(std::size_t) - 1);
constexpr unsigned long tpflags_have_vectorcall = 1UL << 11;

}  // namespace ostrel

