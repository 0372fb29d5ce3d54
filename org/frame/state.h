// The module's one process-wide record (one module, one interpreter per
// process), filled by the exec step and read everywhere. Only a failed exec
// step is followed by another (a later import, with a new module object),
// which keeps what depends on the interpreter alone (strings, constants,
// templates, the function type) and overwrites what was taken from modules a
// script may have changed meanwhile (the module's dictionary, builtins, the
// classes of `types`, the signature code objects).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/names.h"
#include "frame/python.h"

namespace ostrel {

constexpr int max_names = 192;
constexpr int max_keyword_lists = 8;

// A traceback entry's generator function, made once per (line, name).
struct EntryFunction {
    int line;
    PyObject* name;
    PyObject* function;
};

struct State {
    std::int64_t interpreter_id = -1;
    PyObject* module = nullptr;       // set while an exec step runs or after it succeeded
    PyObject* module_dict = nullptr;  // that module's attribute dictionary
    PyObject* builtins = nullptr;     // fallback of global lookup

    PyObject* names[max_names] = {};
    PyObject* ints[sizeof k::all / sizeof k::all[0]] = {};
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
    std::vector<EntryFunction> entry_functions;  // sorted by line, then name; never freed

};

extern State state;

inline PyObject* text(Name id) noexcept { return state.names[id]; }
inline PyObject* number(Int i) noexcept { return state.ints[i.slot]; }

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
