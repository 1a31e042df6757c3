// The link group: the board's identity and its raw registers, test registers and address
// parameters.
#include <memory>

#include <CLI/CLI.hpp>

#include "command_line.h"
#include "commands.h"
#include "numbers.h"

namespace {

void info(session& s) {
    const board_api& api = s.api();
    intptr_t* slot = s.slot();
    uint8_t mode = 0, language = 0, length = 0, exchange = 0, version = 0, ready = 0, keys = 0;
    s.check(api.cpu_usb_get_machine_mode(slot, &mode), "reading the machine mode");
    s.check(api.cpu_usb_get_language_mode(slot, &language), "reading the language mode");
    s.check(api.cpu_usb_get_board_machine_length(slot, &length), "reading the machine length");
    s.check(api.cpu_usb_get_board_picbegin_picend_change(slot, &exchange), "reading the begin/end exchange flag");
    s.check(api.cpu_usb_get_board_machine_version(slot, &version), "reading the machine version");
    s.check(api.cpu_usb_get_printer_ready(slot, &ready), "reading the printer-ready byte");
    s.check(api.cpu_usb_get_key_state(slot, &keys), "reading the key state");
    report& out = s.out();
    out.number("port version", "port_version", api.cpu_usb_get_port_version());
    out.byte("machine mode", "machine_mode", mode);
    out.number("  language mode", "language_mode", language);
    out.number("  machine length", "machine_length", length);
    out.flag("  begin/end exchanged", "picture_exchange", exchange != 0);
    out.number("  machine version", "machine_version", version);
    out.byte("printer ready", "printer_ready", ready);
    out.byte("key state", "key_state", keys);
}

// Which of the board's three register spaces a read or write addresses.
struct register_args {
    bool test = false;
    bool param = false;
    std::string number;
    std::vector<std::string> rest;  // the length of a read, the bytes of a write

    const char* noun() const { return test ? "test register" : "address parameter"; }
    const char* key() const { return test ? "test_register" : "address_param"; }
    const char* flag() const { return test ? "--test" : "--param"; }
};

void read(session& s, const register_args& a) {
    const board_api& api = s.api();
    report& out = s.out();
    if (!a.test && !a.param) {
        if (!a.rest.empty()) usage_error("usage: boardctl read REGISTER");
        const auto reg = static_cast<int32_t>(parse_number(a.number, 0, 0xFF, "a register"));
        uint8_t value = 0;
        s.check(api.cpu_usb_read_register(s.slot(), reg, &value),
                "reading register " + hex_byte(static_cast<unsigned>(reg)));
        out.byte("register", "register", static_cast<unsigned>(reg));
        out.byte("value", "value", value);
        return;
    }
    if (a.rest.size() != 1) usage_error(std::string("usage: boardctl read ") + a.flag() + " NUMBER LENGTH");
    const auto number = static_cast<int32_t>(parse_number(a.number, 0, 0xFFFF, std::string("a ") + a.noun()));
    const auto length = static_cast<int32_t>(parse_number(a.rest[0], 1, 0xFFFF, "the length"));
    std::vector<uint8_t> buffer(static_cast<std::size_t>(length));
    const int32_t result = a.test ? api.cpu_usb_test_read_register(s.slot(), number, length, buffer.data())
                                  : api.cpu_usb_get_address_param(s.slot(), number, length, buffer.data());
    s.check(result, std::string("reading ") + a.noun() + " " + std::to_string(number));
    out.number(a.noun(), a.key(), number);
    out.bytes("bytes", "bytes", buffer);
}

void write(session& s, const register_args& a) {
    const board_api& api = s.api();
    report& out = s.out();
    if (!a.test && !a.param) {
        if (a.rest.size() != 1) usage_error("usage: boardctl write REGISTER VALUE");
        const auto reg = static_cast<int32_t>(parse_number(a.number, 0, 0xFF, "a register"));
        const auto value = static_cast<int32_t>(parse_number(a.rest[0], 0, 0xFF, "the value"));
        s.check(api.cpu_usb_write_register(s.slot(), reg, value),
                "writing register " + hex_byte(static_cast<unsigned>(reg)));
        out.byte("register", "register", static_cast<unsigned>(reg));
        out.byte("written", "value", static_cast<unsigned>(value));
        return;
    }
    // One request carries at most 0xFFFF bytes.
    if (a.rest.empty() || a.rest.size() > 0xFFFF)
        usage_error(std::string("usage: boardctl write ") + a.flag() + " NUMBER BYTE... (1 to 65535 bytes)");
    const auto number = static_cast<int32_t>(parse_number(a.number, 0, 0xFFFF, std::string("a ") + a.noun()));
    std::vector<uint8_t> bytes;
    for (const std::string& word : a.rest) bytes.push_back(static_cast<uint8_t>(parse_number(word, 0, 0xFF, "a byte")));
    const auto length = static_cast<int32_t>(bytes.size());
    const int32_t result = a.test ? api.cpu_usb_test_write_register(s.slot(), number, length, bytes.data())
                                  : api.cpu_usb_set_address_param(s.slot(), number, length, bytes.data());
    s.check(result, std::string("writing ") + a.noun() + " " + std::to_string(number));
    out.number(a.noun(), a.key(), number);
    out.bytes("written", "bytes", bytes);
}

// read and write share their shape: a register space, a number, and the rest.
CLI::App* add_register_command(CLI::App& app, session& s, const char* name, const char* synopsis, const char* help,
                               const char* rest_name, const char* rest_help,
                               void (*run)(session&, const register_args&)) {
    CLI::App* command = add_command(app, name, synopsis, help);
    auto a = std::make_shared<register_args>();
    auto* test = add_switch(*command, "--test", a->test, "a test register (request 0xB9)");
    auto* param = add_switch(*command, "--param", a->param, "an address parameter (request 0xB7)");
    test->excludes(param);
    command->add_option("NUMBER", a->number, "the register, test register or parameter number")
        ->required()
        ->type_name("");
    command->add_option(rest_name, a->rest, rest_help)->type_name("");
    command->callback([&s, a, run] { run(s, *a); });
    return command;
}

}  // namespace

void add_link_commands(CLI::App& app, session& s) {
    add_command(
        app, "info", "info",
        "Show the port version, the machine mode byte and its fields, the printer-ready byte and the key state.")
        ->callback([&s] { info(s); });
    add_register_command(app, s, "read", "read REGISTER | read --test NUMBER LENGTH | read --param NUMBER LENGTH",
                         "Read one byte of a board register (0 to 0xFF), or LENGTH bytes (1 to 0xFFFF) of a test "
                         "register or an address parameter (0 to 0xFFFF).",
                         "LENGTH", "bytes to read of a test register or parameter", read);
    add_register_command(app, s, "write",
                         "write REGISTER VALUE | write --test NUMBER BYTE... | write --param NUMBER BYTE...",
                         "Write one byte to a board register, or bytes to a test register or an address parameter.",
                         "VALUE", "the byte of a register, or the bytes of a test register or parameter", write);
}
