/*
 * Expands the lists in names.h into constant tables and hands them to start-up; the enums come
 * from the same lists, so numbers and entries stay in step.
 */
#include "tool/names.h"

namespace ostrel {
namespace {

// The first tool name is numbered frame_names_end, so the difference is the count.
constexpr int tool_name_count = s::tool_names_end - s::frame_names_end;

const NameText tool_names[tool_name_count] = {
#define OSTREL_IDENT(member, text) {text, true},
#define OSTREL_TEXT(member, text) {text, false},
    OSTREL_IDENTIFIERS(OSTREL_IDENT) OSTREL_TEXTS(OSTREL_TEXT)
#undef OSTREL_IDENT
#undef OSTREL_TEXT
};

const KeywordList keyword_lists[kw::rows] = {
#define OSTREL_LIST(list, ...) keyword_list(__VA_ARGS__),
    OSTREL_KEYWORD_LISTS(OSTREL_LIST)
#undef OSTREL_LIST
};

}  // namespace

ToolTables tool_tables() {
    static_assert(s::tool_names_end <= max_names, "the string table is full");
    return {tool_names, tool_name_count, keyword_lists, kw::rows};
}

}  // namespace ostrel
