#include "frame/traceback.h"

#include <algorithm>
#include <new>
#include <vector>

#include "frame/calls.h"
#include "frame/code.h"
#include "frame/ref.h"
#include "frame/state.h"

namespace ostrel {
namespace {

// An entry's frame is that of an unstarted generator: making one runs no
// bytecode, so no tracer, profiler, monitoring tool or signal handler runs
// inside the module's frame, and nothing raised there can be lost.
//
// One generator function per (line, name), made once and never freed. Keyed
// by the name as well as the line: start-up reports a failure in making a
// function at that function's definition line, which the function itself
// later uses for its binding failures, and each must show its own name.
constexpr std::size_t cache_step = 64;

bool before(const EntryFunction& entry, int line, PyObject* name) {
    return entry.line != line ? entry.line < line : entry.name < name;
}

// The template moved to `line` and named `name`, as a function.
Ref make_function(int line, PyObject* name) {
    Ref changes = own(PyDict_New());
    set_number(changes.get(), s::co_firstlineno, line);
    check(PyDict_SetItem(changes.get(), text(s::co_name), name));
    if (api.code_qualname) check(PyDict_SetItem(changes.get(), text(s::co_qualname), name));
    Ref code = replace_code(state.entry_code, changes.get());
    Ref globals = own(PyDict_New());
    return call(state.function_type, code, globals);
}

// Where the entry for (line, name) is, or would go.
std::vector<EntryFunction>::iterator find(int line, PyObject* name) {
    return std::lower_bound(state.entry_functions.begin(), state.entry_functions.end(), line,
                            [name](const EntryFunction& e, int l) { return before(e, l, name); });
}

bool holds(std::vector<EntryFunction>::iterator at, int line, PyObject* name) {
    return at != state.entry_functions.end() && at->line == line && at->name == name;
}

PyObject* cached_function(int line, PyObject* name) {
    auto at = find(line, name);
    if (holds(at, line, name)) return at->function;
    Ref function = make_function(line, name);
    // Making it may have collected garbage, whose finalisers may themselves
    // have added entries: look again.
    at = find(line, name);
    if (holds(at, line, name)) return at->function;
    if (state.entry_functions.size() == state.entry_functions.capacity()) {
        const auto offset = at - state.entry_functions.begin();
        state.entry_functions.reserve(state.entry_functions.size() + cache_step);
        at = state.entry_functions.begin() + offset;
    }
    state.entry_functions.insert(at, EntryFunction{line, Py_NewRef(name), function.get()});
    return function.release();
}

// Drops the generator. 3.10 and 3.11 close an unstarted generator by running
// its frame, which the thread's tracer and profiler would see; they are
// suspended for it.
void drop(Ref generator) {
    if (!api.enter_tracing) return;
    PyThreadState* thread = PyThreadState_Get();
    api.enter_tracing(thread);
    generator = Ref();
    api.leave_tracing(thread);
}

// A traceback entry for (line, name) in front of `next` (or None).
Ref entry_at(int line, PyObject* name, PyObject* next) {
    Ref generator = call(cached_function(line, name));
    Ref frame = attr(generator, s::gi_frame);
    drop(std::move(generator));
    Ref lineno = own(PyLong_FromLong(line));
    // A last instruction of -1 makes 3.11+ read the line from the entry, not
    // from the code's positions.
    return call(state.traceback_type, next ? next : Py_None, frame, k::minus_one, lineno);
}

// The pending exception, with (type, value, tb) taken over as its context.
void raise_in_context(PyObject* type, PyObject* value, PyObject* tb) {
    PyObject *type2, *value2, *tb2;
    PyErr_Fetch(&type2, &value2, &tb2);
    PyErr_NormalizeException(&type, &value, &tb);
    PyErr_NormalizeException(&type2, &value2, &tb2);
    if (value && value2 && value != value2) {
        if (tb) PyException_SetTraceback(value, tb);
        PyException_SetContext(value2, value);  // steals value
        value = nullptr;
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    PyErr_Restore(type2, value2, tb2);
}

}  // namespace

void add_traceback(PyObject* name, int line) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    Ref entry;
    try {
        entry = entry_at(line, name, tb);
    } catch (const Raised&) {
    } catch (const std::bad_alloc&) {  // the cache failing to grow
        PyErr_NoMemory();
    }
    if (entry) {
        Py_XDECREF(tb);
        tb = entry.release();
    } else if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_MemoryError) &&
               !PyErr_ExceptionMatches(PyExc_RecursionError)) {
        // Python code ran after all (an audit hook on the new code object, a
        // signal handler inside it) and raised: its exception goes on, the
        // original as its context, as in Python.
        raise_in_context(type, value, tb);
        return;
    }
    PyErr_Clear();  // memory or stack ran out: no entry, the original stands
    PyErr_Restore(type, value, tb);
}

}  // namespace ostrel
