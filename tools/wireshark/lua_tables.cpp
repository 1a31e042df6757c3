// Prints the Wireshark dissector's register table (the generated section of boardlink.lua) from
// the library's one register table (boardlink/src/registers.h), its wire forms (wire.h) and the
// names tracekit's decoder uses, so the dissector and the decoder describe traffic alike.
//
//   boardlink_lua_tables                 prints the section
//   boardlink_lua_tables --check FILE    exit 1 when FILE's section differs from it
//   boardlink_lua_tables --update FILE   replaces FILE's section with it
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common.h"
#include "decode_names.h"
#include "registers.h"
#include "tracekit.h"
#include "wire.h"

namespace {

namespace wire = boardlink::wire;

constexpr char kBegin[] = "-- BEGIN GENERATED REGISTER TABLE";
constexpr char kEnd[] = "-- END GENERATED REGISTER TABLE";

// A Lua hex literal: "0x" and tracekit's digits, at least `digits` of them.
std::string hex(unsigned value, unsigned digits) { return "0x" + tracekit::detail::hex(value, digits); }

std::string quoted(const char* text) {
    std::string out = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') out += '\\';
        out += *c;
    }
    return out + "\"";
}

// The byte offset in a move block of each part, found by encoding a plan whose parts are told
// apart by their bytes.
struct move_layout {
    int units_low = -1, units_high = -1, remainder = -1, speed = -1;
};

move_layout find_move_layout() {
    const wire::move_block block = wire::make_move_block({0x0201, 0x06050403, 0x07});
    move_layout layout;
    for (int i = 0; i < static_cast<int>(block.size()); ++i) {
        switch (block[static_cast<std::size_t>(i)]) {
        case 0x01: layout.units_low = i; break;
        case 0x02: layout.units_high = i; break;
        case 0x03: layout.remainder = i; break;
        case 0x07: layout.speed = i; break;
        default: break;
        }
    }
    return layout;
}

std::string section() {
    std::ostringstream out;
    out << kBegin << "\n";
    out << "-- Made by boardlink_lua_tables from boardlink/src/registers.h and wire.h; do not edit by hand.\n";
    out << "-- After a change to the register table: cmake --build --preset native --target update_wireshark_tables\n";
    out << "local board = {\n";
    out << "  request_names = {\n";
    for (const uint8_t code : {wire::kRegisterRequest, wire::kTestRegisterRequest, wire::kAddressParamRequest})
        out << "    [" << hex(code, 2) << "] = " << quoted(tracekit::request_name(code)) << ",\n";
    out << "  },\n";
    out << "  register_request = " << hex(wire::kRegisterRequest, 2) << ",\n";
    out << "  test_register_request = " << hex(wire::kTestRegisterRequest, 2) << ",\n";
    out << "  address_param_request = " << hex(wire::kAddressParamRequest, 2) << ",\n";
    out << "  any_length = " << wire::kAnyLength << ",\n";
    const move_layout move = find_move_layout();
    out << "  move_block = { length = " << std::tuple_size_v<wire::move_block> << ", units_low = " << move.units_low
        << ", units_high = " << move.units_high << ", remainder = " << move.remainder << ", speed = " << move.speed
        << ", unit_steps = " << wire::kMoveUnitSteps << " },\n";
    out << "  image_length_block = { length = " << std::tuple_size_v<wire::image_length_block>
        << ", values = " << std::tuple_size_v<decltype(wire::image_length_values::values)> << " },\n";
    // A digit triple is a weighted sum of its bytes plus a constant: the weights and the constant
    // read off the decoder itself.
    const int32_t zero = wire::decode_digit_triple(0, 0, 0);
    out << "  digit_triple = { weights = { " << wire::decode_digit_triple(1, 0, 0) - zero << ", "
        << wire::decode_digit_triple(0, 1, 0) - zero << ", " << wire::decode_digit_triple(0, 0, 1) - zero
        << " }, offset = " << zero << " },\n";
    out << "  uses = {\n";
    for (const wire::register_use& use : wire::kRegisterUses) {
        out << "    { number = " << hex(use.number, 2) << ", read = " << (use.direction == wire::kRead ? "true" : "false")
            << ", length = " << use.length << ", name = " << quoted(use.name)
            << ", encoding = " << quoted(tracekit::detail::encoding_name(use.how));
        if (!use.bits.empty()) {
            out << ",\n      bits = {\n";
            for (const wire::bit_meaning& bit : use.bits) {
                out << "        { mask = " << hex(bit.mask, 2) << ", set = " << quoted(bit.set);
                if (bit.clear != nullptr) out << ", clear = " << quoted(bit.clear) << ", when = " << hex(bit.when, 2);
                out << " },\n";
            }
            out << "      }";
        }
        if (!use.values.empty()) {
            out << ",\n      values = {\n";
            for (const wire::value_meaning& value : use.values)
                out << "        { value = " << hex(value.value, 2) << ", meaning = " << quoted(value.meaning) << " },\n";
            out << "      }";
        }
        if (!use.fields.empty()) {
            out << ",\n      fields = {\n";
            for (const wire::field_meaning& field : use.fields)
                out << "        { shift = " << int{field.shift} << ", width = " << int{field.width}
                    << ", name = " << quoted(field.name) << " },\n";
            out << "      }";
        }
        out << " },\n";
    }
    out << "  },\n";
    out << "}\n";
    out << kEnd << "\n";
    return out.str();
}

bool read_text(const char* path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    text = bytes.str();
    return true;
}

// The section of `text` from its begin line through its end line, with their positions.
bool find_section(const std::string& text, std::size_t& from, std::size_t& to) {
    from = text.find(kBegin);
    const std::size_t end = text.find(kEnd);
    if (from == std::string::npos || end == std::string::npos || end < from) return false;
    to = text.find('\n', end);
    to = to == std::string::npos ? text.size() : to + 1;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string made = section();
    if (argc == 1) {
        std::fputs(made.c_str(), stdout);
        return 0;
    }
    const std::string mode = argv[1];
    if (argc != 3 || (mode != "--check" && mode != "--update")) {
        std::fprintf(stderr, "usage: boardlink_lua_tables [--check FILE | --update FILE]\n");
        return 2;
    }
    std::string text;
    std::size_t from = 0, to = 0;
    if (!read_text(argv[2], text)) {
        std::fprintf(stderr, "boardlink_lua_tables: cannot read %s\n", argv[2]);
        return 2;
    }
    if (!find_section(text, from, to)) {
        std::fprintf(stderr, "boardlink_lua_tables: %s has no generated register table section\n", argv[2]);
        return 2;
    }
    const std::string committed = text.substr(from, to - from);
    if (mode == "--check") {
        if (committed == made) return 0;
        std::fprintf(stderr,
                     "boardlink_lua_tables: the register table in %s differs from registers.h; update it with\n"
                     "  cmake --build --preset native --target update_wireshark_tables\n",
                     argv[2]);
        return 1;
    }
    if (committed == made) return 0;
    text.replace(from, to - from, made);
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) {
        std::fprintf(stderr, "boardlink_lua_tables: cannot write %s\n", argv[2]);
        return 2;
    }
    std::printf("updated %s\n", argv[2]);
    return 0;
}
