#include "exports.h"

#include <cstdint>

#include "export_list.h"

namespace tracekit::detail {
namespace {

template <typename T>
constexpr bool kHandleResult = false;
template <>
constexpr bool kHandleResult<intptr_t> = true;

#define TRACEKIT_EXPORT_ROW(ret, name, shape, params, args) {#name, shape, kHandleResult<ret>, false},
// The exports that do nothing are traced with the slot alone, or with no argument at all.
#define TRACEKIT_NOTHING_ROW(name) {#name, "s", false, true},

constexpr export_row kExports[] = {BOARDLINK_EXPORT_LIST(TRACEKIT_EXPORT_ROW, TRACEKIT_NOTHING_ROW)};

#undef TRACEKIT_EXPORT_ROW
#undef TRACEKIT_NOTHING_ROW

static_assert(sizeof kExports / sizeof kExports[0] == 114, "the library has 111 exports of the board and 3 extensions");

}  // namespace

const export_row* find_export(std::string_view name) {
    for (const export_row& row : kExports)
        if (row.name == name) return &row;
    return nullptr;
}

}  // namespace tracekit::detail
