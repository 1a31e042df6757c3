#include "exports.h"

#include <cstdint>

#include "export_list.h"

namespace tracekit::detail {
namespace {

template <typename T>
constexpr bool kHandleResult = false;
template <>
constexpr bool kHandleResult<intptr_t> = true;

#define TRACEKIT_EXPORT_ROW(ret, name, shape, params, args) {#name, shape, kHandleResult<ret>, false, #params},
// The exports that do nothing are traced with the slot alone, or with no argument at all.
#define TRACEKIT_NOTHING_ROW(name) {#name, "s", false, true, "(intptr_t* slot)"},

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

std::string_view parameter_name(const export_row& row, std::size_t index) {
    std::string_view list = row.params;
    if (list.size() < 2 || list.front() != '(' || list.back() != ')') return {};
    list = list.substr(1, list.size() - 2);
    for (std::size_t i = 0;; ++i) {
        const std::size_t comma = list.find(',');
        const std::string_view param = list.substr(0, comma);
        if (i == index) {
            // The name is the last word of the declaration.
            std::size_t end = param.size();
            while (end > 0 && param[end - 1] == ' ') --end;
            std::size_t begin = end;
            while (begin > 0 && (param[begin - 1] == '_' || (param[begin - 1] >= 'a' && param[begin - 1] <= 'z') ||
                                 (param[begin - 1] >= 'A' && param[begin - 1] <= 'Z') ||
                                 (param[begin - 1] >= '0' && param[begin - 1] <= '9')))
                --begin;
            const std::string_view name = param.substr(begin, end - begin);
            return name == "void" ? std::string_view() : name;
        }
        if (comma == std::string_view::npos) return {};
        list.remove_prefix(comma + 1);
    }
}

}  // namespace tracekit::detail
