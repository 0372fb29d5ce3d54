#include "frame/traceback.h"

#include <algorithm>
#include <vector>

#include "frame/code.h"
#include "frame/process.h"
#include "frame/ref.h"
#include "frame/strings.h"

namespace ostrel {
namespace {

// One code object per (line, name), made once and never freed. Keyed by the
// name as well as the line: start-up reports a failure in making a function at
// that function's definition line, which the function itself later uses for
// its binding failures, and each must show its own name.
struct CachedCode {
    int line;
    PyObject* name;
    PyObject* code;
};

constexpr std::size_t cache_step = 64;
std::vector<CachedCode> cache;

bool before(const CachedCode& entry, int line, PyObject* name) {
    return entry.line != line ? entry.line < line : entry.name < name;
}

// The code of the expression "_getframe()" in "org/ostrel.py", moved to `line`
// and named `name`; evaluating it yields a frame that carries all three. The
// expression is compiled once; each line only reshapes it.
Ref make_code(int line, PyObject* name) {
    static PyObject* compiled = nullptr;
    if (!compiled) compiled = own(Py_CompileString("_getframe()", "org/ostrel.py", Py_eval_input)).release();
    Ref changes = own(PyDict_New());
    set_number(changes.get(), s::co_firstlineno, line);
    check(PyDict_SetItem(changes.get(), str(s::co_name), name));
    return replace_code(compiled, changes.get());
}

// Where the entry for (line, name) is, or would go.
std::vector<CachedCode>::iterator find(int line, PyObject* name) {
    return std::lower_bound(cache.begin(), cache.end(), line,
                            [name](const CachedCode& e, int l) { return before(e, l, name); });
}

bool holds(std::vector<CachedCode>::iterator at, int line, PyObject* name) {
    return at != cache.end() && at->line == line && at->name == name;
}

PyObject* cached_code(int line, PyObject* name) {
    auto at = find(line, name);
    if (holds(at, line, name)) return at->code;
    Ref code = make_code(line, name);
    // Making the code ran Python code (audit hooks, finalisers), which may
    // itself have added entries: look again.
    at = find(line, name);
    if (holds(at, line, name)) return at->code;
    if (cache.size() == cache.capacity()) {
        const auto offset = at - cache.begin();
        cache.reserve(cache.size() + cache_step);
        at = cache.begin() + offset;
    }
    Py_INCREF(name);
    cache.insert(at, CachedCode{line, name, code.get()});
    return code.release();
}

Ref frame_at(int line, PyObject* name) {
    PyObject* code = cached_code(line, name);
    // Held: making the dict may collect, and a callback could replace it.
    Ref getframe = Ref::borrow(PySys_GetObject("_getframe"));
    if (!getframe) throw Raised{};
    Ref globals = own(PyDict_New());
    check(PyDict_SetItem(globals.get(), str(s::getframe), getframe.get()));
    return own(PyEval_EvalCode(code, globals.get(), globals.get()));
}

}  // namespace

void add_traceback(PyObject* name, int line) noexcept {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    Ref frame;
    try {
        frame = frame_at(line, name);
    } catch (...) {  // Raised, or the cache failing to grow
    }
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
    // A replaced sys._getframe may return anything; only a frame can be pushed.
    if (frame && reinterpret_cast<PyObject*>(Py_TYPE(frame.get())) == process::frame_type)
        PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

}  // namespace ostrel
