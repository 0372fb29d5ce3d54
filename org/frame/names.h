// Names and fixed texts, made into Python strings once at start-up so that no
// call creates a string of its own. The lower layer's own names come first;
// the tool's table (tool/names.h) continues the numbering.
#pragma once

#include "frame/python.h"

namespace ostrel {

// An index into the string table.
using Name = int;

struct NameText {
    const char* text;
    bool interned;  // identifiers are, so lookups hit by identity
};

#define OSTREL_FRAME_NAMES(X)                                                 \
    X(replace, "replace") X(co_name, "co_name") X(co_qualname, "co_qualname") \
    X(co_firstlineno, "co_firstlineno") X(co_consts, "co_consts")            \
    X(co_flags, "co_flags") X(co_argcount, "co_argcount")                    \
    X(co_nlocals, "co_nlocals") X(co_varnames, "co_varnames")                \
    X(args, "args") X(kwargs, "kwargs") X(gi_frame, "gi_frame")              \
    X(MethodType, "MethodType") X(FunctionType, "FunctionType")              \
    X(TracebackType, "TracebackType") X(empty, "")                           \
    X(attribute_name, "name") X(attribute_obj, "obj") X(close_generator, "close")

namespace s {
enum FrameName : Name {
#define OSTREL_ENUM(member, text) member,
    OSTREL_FRAME_NAMES(OSTREL_ENUM)
#undef OSTREL_ENUM
    frame_names_end
};
}  // namespace s

// The keywords a call passes, in the order written; a call names its list by
// a Keywords constant, whose length the values it passes must match.
constexpr int max_keywords = 3;

struct KeywordList {
    int size;
    Name names[max_keywords];
};

template <class... Names>
constexpr KeywordList keyword_list(Names... names) {
    static_assert(sizeof...(Names) >= 1 && sizeof...(Names) <= max_keywords, "1 to max_keywords keywords");
    return {static_cast<int>(sizeof...(Names)), {names...}};
}

// A list's row in the tool's table, typed with its length.
template <int N>
struct Keywords {
    int row;
};

// Integers the bodies compare with or pass, and -1 for traceback entries; as
// objects, in that slot of the state, from start-up on.
struct Int {
    int value;
    int slot;
};
namespace k {
constexpr Int minus_one{-1, 0}, zero{0, 1}, two{2, 2}, three{3, 3}, five{5, 4};
constexpr Int all[] = {minus_one, zero, two, three, five};
constexpr bool each_in_its_slot() {
    for (int i = 0; i < static_cast<int>(sizeof all / sizeof all[0]); ++i)
        if (all[i].slot != i) return false;
    return true;
}
static_assert(each_in_its_slot(), "k::all lists the constants by slot");
}  // namespace k

}  // namespace ostrel
