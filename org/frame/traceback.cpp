#include "frame/traceback.h"

#include <algorithm>
#include <new>
#include <vector>

#include "frame/code.h"
#include "frame/compat.h"
#include "frame/process.h"
#include "frame/ref.h"
#include "frame/strings.h"
#include "frame/version.h"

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
struct CachedFunction {
    int line;
    PyObject* name;
    PyObject* function;
};

constexpr std::size_t cache_step = 64;
std::vector<CachedFunction> cache;

bool before(const CachedFunction& entry, int line, PyObject* name) {
    return entry.line != line ? entry.line < line : entry.name < name;
}

// The code of "def f(): yield" in "org/ostrel.py", on one line so that its
// frame reports that line whatever instruction it stands at; compiled at
// start-up:
// the compiler needs more stack than a deep recursion leaves.
PyObject* template_code = nullptr;

// The template moved to `line` and named `name`, as a function.
Ref make_function(int line, PyObject* name) {
    Ref changes = own(PyDict_New());
    set_number(changes.get(), s::co_firstlineno, line);
    check(PyDict_SetItem(changes.get(), str(s::co_name), name));
    if (runtime_version() >= version(3, 11)) check(PyDict_SetItem(changes.get(), str(s::co_qualname), name));
    if (!template_code) throw Raised{};
    Ref code = replace_code(template_code, changes.get());
    Ref globals = own(PyDict_New());
    return own(PyObject_CallFunctionObjArgs(process::function_type, code.get(), globals.get(), nullptr));
}

// Where the entry for (line, name) is, or would go.
std::vector<CachedFunction>::iterator find(int line, PyObject* name) {
    return std::lower_bound(cache.begin(), cache.end(), line,
                            [name](const CachedFunction& e, int l) { return before(e, l, name); });
}

bool holds(std::vector<CachedFunction>::iterator at, int line, PyObject* name) {
    return at != cache.end() && at->line == line && at->name == name;
}

PyObject* cached_function(int line, PyObject* name) {
    auto at = find(line, name);
    if (holds(at, line, name)) return at->function;
    Ref function = make_function(line, name);
    // Making it may have collected garbage, whose finalisers may themselves
    // have added entries: look again.
    at = find(line, name);
    if (holds(at, line, name)) return at->function;
    if (cache.size() == cache.capacity()) {
        const auto offset = at - cache.begin();
        cache.reserve(cache.size() + cache_step);
        at = cache.begin() + offset;
    }
    Py_INCREF(name);
    cache.insert(at, CachedFunction{line, name, function.get()});
    return function.release();
}

// Drops the generator. 3.11 closes an unstarted generator by running its
// frame, which the thread's tracer and profiler would see; they are
// suspended for it.
void drop(Ref generator) {
    if (!exact311::enter_tracing) return;
    PyThreadState* thread = PyThreadState_Get();
    exact311::enter_tracing(thread);
    generator = Ref();
    exact311::leave_tracing(thread);
}

// A traceback entry for (line, name) in front of `next` (or None).
Ref entry_at(int line, PyObject* name, PyObject* next) {
    Ref generator = own(PyObject_CallObject(cached_function(line, name), nullptr));
    Ref frame = own(PyObject_GetAttr(generator.get(), str(s::gi_frame)));
    drop(std::move(generator));
    Ref lineno = own(PyLong_FromLong(line));
    // A last instruction of -1 makes 3.11+ read the line from the entry, not
    // from the code's positions.
    return own(PyObject_CallFunctionObjArgs(process::traceback_type, next ? next : Py_None, frame.get(),
                                            k::minus_one, lineno.get(), nullptr));
}

}  // namespace

int prepare_traceback() {
    if (template_code) return 0;
    Ref module = Ref::steal(Py_CompileString("def f(): yield\n", "org/ostrel.py", Py_file_input));
    if (!module) return -1;
    Ref consts = Ref::steal(PyObject_GetAttr(module.get(), str(s::co_consts)));
    PyObject* first = consts ? PyTuple_GetItem(consts.get(), 0) : nullptr;
    if (!first) return -1;
    template_code = Ref::borrow(first).release();
    return 0;
}

void add_traceback(PyObject* name, int line) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    Ref entry;
    try {
        entry = entry_at(line, name, tb);
    } catch (const Raised&) {
    } catch (const std::bad_alloc&) {  // the cache failing to grow
    }
    PyErr_Clear();  // only the entry's own machinery can fail here
    if (entry) {
        Py_XDECREF(tb);
        tb = entry.release();
    }
    PyErr_Restore(type, value, tb);
}

}  // namespace ostrel
