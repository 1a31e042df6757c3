// The heads group: the printhead blocks of parameters, temperatures and pressures.
#include <array>
#include <map>
#include <memory>

#include <CLI/CLI.hpp>

#include "command_line.h"
#include "commands.h"
#include "numbers.h"

namespace {

// The library's blocks come in three sizes; a 24-value block carries its first 16 values.
constexpr std::size_t kMostValues = 24;
constexpr std::size_t kCarriedOf24 = 16;

std::size_t size_index(std::size_t count) { return count == 6 ? 0 : count == 12 ? 1 : 2; }

struct get_args {
    std::string block;
    std::string count = "6";
};

void get(session& s, const get_args& a) {
    const board_api& api = s.api();
    using reader = int32_t (*)(intptr_t*, int32_t*) noexcept;
    const std::map<std::string, std::array<reader, 3>> readers = {
        {"params",
         {api.cpu_usb_get_printhead_param, api.cpu_usb_get_printhead_param_12, api.cpu_usb_get_printhead_param_24}},
        {"temperature",
         {api.cpu_usb_get_printhead_tempreture, api.cpu_usb_get_printhead_tempreture_12,
          api.cpu_usb_get_printhead_tempreture_24}},
        {"pressure",
         {api.cpu_usb_get_printhead_pressure, api.cpu_usb_get_printhead_pressure_12,
          api.cpu_usb_get_printhead_pressure_24}},
    };
    const auto found = readers.find(a.block);
    if (found == readers.end()) usage_error("the block is params, temperature or pressure, not " + quoted(a.block));
    const auto count = static_cast<std::size_t>(parse_number(a.count, 6, 24, "the count"));
    if (count != 6 && count != 12 && count != 24) usage_error("the count is 6, 12 or 24");
    int32_t values[kMostValues] = {};
    s.check(found->second[size_index(count)](s.slot(), values), "reading the " + a.block + " block");
    s.out().text("block", "block", a.block);
    const std::size_t shown = count == 24 ? kCarriedOf24 : count;
    s.out().numbers("values", "values", std::vector<long long>(values, values + shown));
}

struct set_args {
    std::string block;
    std::vector<std::string> values;
};

void set(session& s, const set_args& a) {
    const board_api& api = s.api();
    const std::size_t count = a.values.size();
    // The count decides which export and how many values the library reads from the block: it is
    // checked before anything is stored, and the block always has room for the largest size.
    if (a.block == "params") {
        if (count != 6 && count != 12 && count != 24)
            usage_error("give 6, 12 or 24 parameter values, not " + std::to_string(count));
    } else if (a.block == "setpoints") {
        if (count == 0 || count > kMostValues)
            usage_error("give 1 to 24 temperature setpoints, not " + std::to_string(count));
    } else {
        usage_error("the block to set is params or setpoints, not " + quoted(a.block));
    }
    std::array<int32_t, kMostValues> block{};
    for (std::size_t i = 0; i < count; ++i)
        block[i] = static_cast<int32_t>(parse_number(a.values[i], -4899, 20799, "a printhead value"));
    if (a.block == "params") {
        const std::array writers = {api.cpu_usb_set_printhead_param, api.cpu_usb_set_printhead_param_12,
                                    api.cpu_usb_set_printhead_param_24};
        s.check(writers[size_index(count)](s.slot(), block.data()), "writing the parameter block");
    } else {
        s.check(api.cpu_usb_set_printhead_tempreture(s.slot(), block.data()), "writing the setpoint block");
    }
    s.out().text("block", "block", a.block);
    s.out().numbers("written", "values",
                    std::vector<long long>(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count)));
}

}  // namespace

void add_heads_commands(CLI::App& app, session& s) {
    CLI::App* heads = add_command(
        app, "heads", "heads get params|temperature|pressure [--count=6|12|24] | heads set params|setpoints VALUE...",
        "Read a printhead block (6, 12 or 24 values; 24-value blocks carry their first 16), or "
        "write 6, 12 or 24 parameters or up to 24 temperature setpoints (values -4899 to 20799).");
    heads->require_subcommand(1);

    CLI::App* get_command =
        add_command(*heads, "get", "heads get params|temperature|pressure [--count=6|12|24]",
                    "Read a printhead block: 6, 12 or 24 values (24-value blocks carry their first 16).");
    auto g = std::make_shared<get_args>();
    get_command->add_option("BLOCK", g->block, "params, temperature or pressure")->required()->type_name("");
    get_command->add_option("--count", g->count, "6, 12 or 24 (default 6)")->type_name("N");
    get_command->callback([&s, g] { get(s, *g); });

    CLI::App* set_command = add_command(*heads, "set", "heads set params|setpoints VALUE...",
                                        "Write 6, 12 or 24 printhead parameters, or 1 to 24 temperature setpoints "
                                        "(values -4899 to 20799).");
    auto v = std::make_shared<set_args>();
    set_command->add_option("BLOCK", v->block, "params or setpoints")->required()->type_name("");
    set_command->add_option("VALUE", v->values, "the values")->type_name("");
    set_command->callback([&s, v] { set(s, *v); });
}
