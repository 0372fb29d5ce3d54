/*
 * Makes the shared Python strings and small integers once, filling global slots that own their
 * references; a repeat call after a failure makes only what is still missing.
 */
#include "frame/strings.h"

namespace ostrel {

PyObject* string_table[s::count];

namespace k {
PyObject* zero;
PyObject* two;
PyObject* three;
PyObject* five;
PyObject* minus_one;
}  // namespace k

namespace {

struct Entry {
    const char* text;
    bool interned;
};

// Identifiers come first, then texts; an entry's position here is its index in string_table.
constexpr Entry entries[s::count] = {
#define OSTREL_IDENT(member, text) {text, true},
#define OSTREL_TEXT(member, text) {text, false},
    OSTREL_IDENTIFIERS(OSTREL_IDENT) OSTREL_TEXTS(OSTREL_TEXT)
#undef OSTREL_IDENT
#undef OSTREL_TEXT
};

int make_int(PyObject*& slot, long value) {
    if (!slot) slot = PyLong_FromLong(value);
    return slot ? 0 : -1;
}

}  // namespace

int build_strings() {
    for (int i = 0; i < s::count; ++i) {
        if (string_table[i]) continue;
        const Entry& e = entries[i];
        string_table[i] = e.interned ? PyUnicode_InternFromString(e.text) : PyUnicode_FromString(e.text);
        // The Python exception stays set, and the slots filled so far are kept.
        if (!string_table[i]) return -1;
    }
    // Stops at the first failure, leaving later slots null.
    if (make_int(k::zero, 0) < 0 || make_int(k::two, 2) < 0 || make_int(k::three, 3) < 0 ||
        make_int(k::five, 5) < 0 || make_int(k::minus_one, -1) < 0)
        return -1;
    return 0;
}

}  // namespace ostrel
