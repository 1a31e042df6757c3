// The library's exports as the trace shows them: name, argument shape letters and whether the
// result is a handle or address, taken from the one export list (boardlink/src/export_list.h).
#pragma once

#include <string_view>

namespace tracekit::detail {

struct export_row {
    std::string_view name;
    std::string_view shape;  // export_list.h's letters, e.g. "s i i p"
    bool handle_result;      // the result is shown as an address
    bool does_nothing;       // a NOTHING row: it takes the slot and anything after, and reads none
};

// The row of an export, or null for a name the library does not export.
const export_row* find_export(std::string_view name);

}  // namespace tracekit::detail
