// The library's exports as the trace shows them: name, argument shape letters and whether the
// result is a handle or address, taken from the one export list (boardlink/src/export_list.h).
#pragma once

#include <cstddef>
#include <string_view>

namespace tracekit::detail {

struct export_row {
    std::string_view name;
    std::string_view shape;  // export_list.h's letters, e.g. "s i i p"
    bool handle_result;      // the result is shown as an address
    bool does_nothing;       // a NOTHING row: it takes the slot and anything after, and reads none
    std::string_view params; // the parameter list as declared, e.g. "(intptr_t* slot, int32_t reg)"
};

// The name of parameter `index` (from 0) as export_list.h declares it ("length"), or "" when the
// row has no such parameter.
std::string_view parameter_name(const export_row& row, std::size_t index);

// The row of an export, or null for a name the library does not export.
const export_row* find_export(std::string_view name);

}  // namespace tracekit::detail
