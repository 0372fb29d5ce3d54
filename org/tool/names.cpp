#include "tool/names.h"

namespace ostrel {
namespace {

constexpr int tool_name_count = s::tool_names_end - s::frame_names_end;

const NameText tool_names[tool_name_count] = {
#define OSTREL_IDENT(member, text) {text, true},
#define OSTREL_TEXT(member, text) {text, false},
    OSTREL_IDENTIFIERS(OSTREL_IDENT) OSTREL_TEXTS(OSTREL_TEXT)
#undef OSTREL_IDENT
#undef OSTREL_TEXT
};

// Every keyword list a body or start-up passes to call_kw.
const KeywordList keyword_lists[] = {
    {3, {s::project_path, s::modal_mode, s::clear_device_list}, nullptr},
    {1, {s::ocf_file}, nullptr},
    {1, {s::online}, nullptr},
    {1, {s::close_ostrel}, nullptr},
    {3, {s::path, s::ocf, s::show}, nullptr},
};

}  // namespace

ToolTables tool_tables() {
    static_assert(s::tool_names_end <= max_names, "the string table is full");
    return {tool_names, tool_name_count, keyword_lists,
            static_cast<int>(sizeof keyword_lists / sizeof keyword_lists[0])};
}

}  // namespace ostrel
