#include "tool/calls.h"

#include <cstdint>

namespace ostrel {
namespace {

constexpr std::size_t max_keywords = 3;

// The keyword-name tuple of each distinct keyword list, made on first use and
// kept: a vector call then passes names and values without building a dict.
// Null (no exception) once the table is full; the caller then uses a dict.
PyObject* kwnames_for(std::initializer_list<Keyword> keywords) {
    struct Entry {
        std::uint32_t key;
        PyObject* names;
    };
    static Entry cache[8];  // the module has five keyword lists
    static std::size_t used = 0;

    std::uint32_t key = static_cast<std::uint32_t>(keywords.size());
    int shift = 8;
    for (const Keyword& kw : keywords) {
        key |= static_cast<std::uint32_t>(kw.name) << shift;
        shift += 8;
    }
    for (std::size_t i = 0; i < used; ++i)
        if (cache[i].key == key) return cache[i].names;
    if (used == sizeof cache / sizeof cache[0]) return nullptr;

    Ref names = own(PyTuple_New(static_cast<Py_ssize_t>(keywords.size())));
    Py_ssize_t i = 0;
    for (const Keyword& kw : keywords) {
        Py_INCREF(str(kw.name));
        PyTuple_SetItem(names.get(), i++, str(kw.name));
    }
    cache[used++] = {key, names.get()};
    return names.release();
}

}  // namespace

Ref call_kw(Obj f, std::initializer_list<Keyword> keywords) {
    static_assert(s::count < 256, "keyword names are packed into 8 bits each");
    if (stable312::vectorcall && keywords.size() <= max_keywords) {
        if (PyObject* names = kwnames_for(keywords)) {
            PyObject* stack[1 + max_keywords] = {nullptr};
            std::size_t n = 1;
            for (const Keyword& kw : keywords) stack[n++] = kw.value.p;
            return own(python([&] { return stable312::vectorcall(f.p, stack + 1, vectorcall_arguments_offset, names); }));
        }
    }
    Ref kwargs = own(PyDict_New());
    for (const Keyword& kw : keywords) check(PyDict_SetItem(kwargs.get(), str(kw.name), kw.value.p));
    return own(python([&] { return PyObject_Call(f.p, process::empty_tuple, kwargs.get()); }));
}

}  // namespace ostrel
