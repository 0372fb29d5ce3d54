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
    X(dunder_module, "__module__") X(dunder_qualname, "__qualname__")      \
    X(dunder_dict, "__dict__") X(close_generator, "close")

namespace s {
enum FrameName : Name {
#define OSTREL_ENUM(member, text) member,
    OSTREL_FRAME_NAMES(OSTREL_ENUM)
#undef OSTREL_ENUM
    frame_names_end
};
}  // namespace s

// Integers the bodies compare with or pass, as objects; valid from start-up on.
struct Int {
    int value;
};
namespace k {
constexpr Int minus_one{-1}, zero{0}, two{2}, three{3}, five{5};
}  // namespace k

}  // namespace ostrel
