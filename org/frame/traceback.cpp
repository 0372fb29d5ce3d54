#include "frame/traceback.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "frame/boundary.h"
#include "frame/calls.h"
#include "frame/code.h"
#include "frame/ref.h"
#include "frame/state.h"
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

// The template moved to `line` and named `name`, as a function.
Ref make_function(int line, PyObject* name) {
    Ref changes = own(PyDict_New());
    set_number(changes.get(), s::co_firstlineno, line);
    check(PyDict_SetItem(changes.get(), text(s::co_name), name));
    if (runtime_version() >= version(3, 11)) check(PyDict_SetItem(changes.get(), text(s::co_qualname), name));
    Ref code = replace_code(state.entry_code, changes.get());
    Ref globals = own(PyDict_New());
    return call(state.function_type, code, globals);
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

// An entry's generator. 3.10 and 3.11 close an unstarted generator by
// running its frame, which the thread's tracer and profiler would see: it is
// closed with them suspended, on every path out of its scope. Closed rather
// than dropped, since the last reference may go later and elsewhere (an audit
// hook's arguments, which the traceback of an exception it raised keeps).
class EntryGenerator {
public:
    explicit EntryGenerator(Ref generator) noexcept : generator_(std::move(generator)) {}
    ~EntryGenerator() {
        if (!state.api.enter_tracing) return;
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);  // a failure on the way out
        PyThreadState* thread = PyThreadState_Get();
        state.api.enter_tracing(thread);
        Ref closed = Ref::steal(python(
            [this] { return PyObject_CallMethodObjArgs(generator_.get(), text(s::close_generator), nullptr); }));
        state.api.leave_tracing(thread);
        PyErr_Clear();  // not closed (memory ran out): dropped as it is
        PyErr_Restore(type, value, tb);
    }
    EntryGenerator(const EntryGenerator&) = delete;
    EntryGenerator& operator=(const EntryGenerator&) = delete;

    PyObject* get() const noexcept { return generator_.get(); }

private:
    Ref generator_;
};

// A traceback entry for (line, name) in front of `next` (or None).
Ref entry_at(int line, PyObject* name, PyObject* next) {
    const EntryGenerator generator{call(cached_function(line, name))};
    Ref frame = attr(generator.get(), s::gi_frame);
    Ref lineno = own(PyLong_FromLong(line));
    // A last instruction of -1 makes 3.11+ read the line from the entry, not
    // from the code's positions.
    Ref entry = call(state.traceback_type, next ? next : Py_None, frame, k::minus_one, lineno);
    if (!PyTraceBack_Check(entry.get())) {  // a stand-in types module's
        PyErr_SetString(PyExc_TypeError, "ostrel: not a traceback");
        throw Raised{};
    }
    return entry;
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

void add_traceback(PyObject* name, int line) noexcept {
    // A start-up that failed early may not know the types an entry is made of.
    if (!state.function_type || !state.traceback_type || !state.entry_code) return;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    Ref entry = at_boundary(Ref(), [&] { return entry_at(line, name, tb); });
    if (entry) {
        Py_XDECREF(tb);
        tb = entry.release();
    } else if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_Exception)) {
        // A signal handler ran in Python code that making the entry ran (an
        // audit hook's) and raised KeyboardInterrupt, say: it goes on, the
        // original as its context, as if raised in the caller's except clause.
        python([&] { raise_in_context(type, value, tb); });  // normalising may run code
        return;
    }
    // Memory or stack ran out, or an audit hook refused the entry's objects:
    // no entry, the original stands.
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
}

}  // namespace ostrel
