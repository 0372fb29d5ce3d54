#include "frame/state.h"

#include "frame/function.h"
#include "frame/ref.h"

namespace ostrel {

State state;

namespace {

const NameText frame_names[s::frame_names_end] = {
#define OSTREL_TEXT(member, text) {text, true},
    OSTREL_FRAME_NAMES(OSTREL_TEXT)
#undef OSTREL_TEXT
};

int make_names(const NameText* texts, int first, int count) {
    for (int i = 0; i < count; ++i) {
        PyObject*& slot = state.names[first + i];
        if (slot) continue;
        slot = texts[i].interned ? PyUnicode_InternFromString(texts[i].text) : PyUnicode_FromString(texts[i].text);
        if (!slot) return -1;
    }
    return 0;
}

int make_ints() {
    for (const Int& i : k::all) {
        PyObject*& slot = state.ints[i.slot];
        if (!slot && !(slot = PyLong_FromLong(i.value))) return -1;
    }
    return 0;
}

int make_keyword_lists(const KeywordList* lists, int count) {
    state.keyword_lists = lists;
    for (int i = 0; i < count; ++i) {
        if (state.keyword_names[i]) continue;
        PyObject* names = PyTuple_New(lists[i].size);
        if (!names) return -1;
        for (int j = 0; j < lists[i].size; ++j) PyTuple_SetItem(names, j, Py_NewRef(text(lists[i].names[j])));
        state.keyword_names[i] = names;
    }
    return 0;
}

// The code objects reshaped later, from one compilation of "org/ostrel.py"
// (the compiler's fixed cost is most of it). The signature template's
// bytecode reads no local and keeps its one constant, so even a function made
// from a signature code object runs safely. The entry template is on one
// line, so an entry's frame reports that line whatever instruction it stands
// at; it is compiled here because the compiler needs more stack than a deep
// recursion leaves.
int compile_templates() {
    if (state.signature_code && state.entry_code) return 0;
    Ref module = Ref::steal(Py_CompileString("def f(): pass\ndef g(): yield\n", "org/ostrel.py", Py_file_input));
    if (!module) return -1;
    Ref consts = Ref::steal(PyObject_GetAttr(module.get(), text(s::co_consts)));
    if (!consts) return -1;
    // The module's constants hold the two code objects in order (3.10 puts
    // each function's name after its code).
    PyObject* first = PyTuple_GetItem(consts.get(), 0);
    PyObject* second = nullptr;
    for (Py_ssize_t i = 1; first && !second && i < PyTuple_Size(consts.get()); ++i) {
        PyObject* item = PyTuple_GetItem(consts.get(), i);
        if (Py_TYPE(item) == Py_TYPE(first)) second = item;
    }
    if (!second) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "ostrel: templates not compiled as expected");
        return -1;
    }
    state.signature_code = Py_NewRef(first);
    state.entry_code = Py_NewRef(second);
    return 0;
}

}  // namespace

int build_state(const ToolTables& tool) {
    static_assert(s::frame_names_end < max_names, "the string table is full");
    if (s::frame_names_end + tool.name_count > max_names || tool.keyword_list_count > max_keyword_lists) {
        PyErr_SetString(PyExc_SystemError, "ostrel: a table outgrew its room");
        return -1;
    }
    if (make_names(frame_names, 0, s::frame_names_end) < 0 ||
        make_names(tool.names, s::frame_names_end, tool.name_count) < 0 || make_ints() < 0 ||
        make_keyword_lists(tool.keyword_lists, tool.keyword_list_count) < 0)
        return -1;
    if (!state.empty_tuple && !(state.empty_tuple = PyTuple_New(0))) return -1;
    if (compile_templates() < 0) return -1;
    resolve_interpreter_functions();
    if (!state.function_class && !(state.function_class = make_function_class())) return -1;
    return 0;
}

}  // namespace ostrel
