// The module's one process-wide record (one module, one interpreter per
// process), filled by the exec step and read everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/compat.h"
#include "frame/names.h"
#include "frame/python.h"

namespace ostrel {

constexpr int max_names = 192;
constexpr int max_methods = 16;
constexpr int max_keyword_lists = 8;

// What each function of the class is made from, built once.
struct MethodRecord {
    PyObject* qualname;        // "Ostrel.init"
    PyObject* traceback_name;  // "ostrel.Ostrel.init"
    PyObject* code;            // the signature code object
};

struct State {
    std::int64_t interpreter_id = -1;
    PyObject* module = nullptr;       // set while an exec step runs or after it succeeded
    PyObject* module_dict = nullptr;  // that module's attribute dictionary
    PyObject* builtins = nullptr;     // fallback of global lookup

    PyObject* names[max_names] = {};
    PyObject* ints[7] = {};  // -1 to 5
    PyObject* empty_tuple = nullptr;
    // The tool's keyword lists, and each one's names as the tuple a vector
    // call takes: both calling conventions read a call's names from one row.
    const KeywordList* keyword_lists = nullptr;
    PyObject* keyword_names[max_keyword_lists] = {};

    PyObject* method_type = nullptr;     // types.MethodType, binds functions to instances
    PyObject* function_type = nullptr;   // types.FunctionType, for traceback entries
    PyObject* traceback_type = nullptr;  // types.TracebackType
    PyObject* function_class = nullptr;  // the module's own function type
    PyObject* signature_code = nullptr;  // "def f(): pass", reshaped per method
    PyObject* entry_code = nullptr;      // "def f(): yield", reshaped per traceback entry

    // type.__dict__["__module__"] and ["__qualname__"] with their getter:
    // the class test reads a plain class's names through them, skipping the
    // metatype's attribute lookup (null where PyType_GetSlot can't say).
    PyObject* type_module = nullptr;
    PyObject* type_qualname = nullptr;
    descrgetfunc type_attribute_get = nullptr;
    // Strings the class test found equal to its texts, answering by identity
    // next time (a class's names are the same objects from call to call).
    PyObject* seen_module = nullptr;
    PyObject* seen_qualname = nullptr;

    MethodRecord methods[max_methods] = {};
    PyObject* init_defaults = nullptr;  // (True,): show=True

};

extern State state;

inline PyObject* text(Name id) noexcept { return state.names[id]; }
inline PyObject* number(Int i) noexcept { return state.ints[i.value + 1]; }

// What the tool adds to the table: names from s::frame_names_end on, and the
// keyword lists its bodies use.
struct ToolTables {
    const NameText* names;
    int name_count;
    const KeywordList* keyword_lists;
    int keyword_list_count;
};

// Fills whatever is still missing (a failed exec step leaves what it made for
// the next); -1 with an exception set.
int build_state(const ToolTables& tool);

}  // namespace ostrel
