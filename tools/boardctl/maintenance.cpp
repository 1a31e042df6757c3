// The maintenance group: UV lamps, pumps and the cleaning cycle.
#include <memory>

#include <CLI/CLI.hpp>

#include "command_line.h"
#include "commands.h"
#include "numbers.h"

namespace {

struct two_words {
    std::string first, second;
};

void lamp(session& s, const two_words& a) {
    if (a.first != "left" && a.first != "right") usage_error("the lamp is left or right, not " + quoted(a.first));
    const auto level = static_cast<int32_t>(parse_number(a.second, 0, 3, "the lamp level"));
    const board_api& api = s.api();
    const auto setter = a.first == "left" ? api.cpu_usb_set_uv_lamp_high_Left : api.cpu_usb_set_uv_lamp_high_right;
    s.check(setter(s.slot(), level), "setting the " + a.first + " lamp");
    s.out().text("lamp", "lamp", a.first);
    s.out().number("level", "level", level);
}

void pump(session& s, const two_words& a) {
    const auto number = parse_number(a.first, 1, 3, "the pump");
    if (a.second != "on" && a.second != "off") usage_error("a pump is switched on or off, not " + quoted(a.second));
    const int32_t on = a.second == "on" ? 1 : 0;
    const board_api& api = s.api();
    const auto setter = number == 1   ? api.cpu_usb_set_pump1
                        : number == 2 ? api.cpu_usb_set_pump2
                                      : api.cpu_usb_set_pump3;
    s.check(setter(s.slot(), on), "switching pump " + std::to_string(number));
    s.out().number("pump", "pump", number);
    s.out().flag("on", "on", on != 0);
}

void clean(session& s, const std::string& action) {
    const board_api& api = s.api();
    if (action == "start" || action == "stop") {
        s.check(action == "start" ? api.cpu_usb_hj_set_printer_clean(s.slot(), 1)
                                  : api.cpu_usb_hj_set_printer_off(s.slot(), 1),
                "sending the cleaning command");
        s.out().text("cleaning", "cleaning", action == "start" ? "started" : "stopped");
    } else if (action == "status") {
        uint8_t busy = 0;
        s.check(api.cpu_usb_hj_get_printer_clean_busy(s.slot(), &busy), "reading the cleaning busy byte");
        const int32_t bit_busy = api.cpu_usb_get_cizhuangji_clean_busy(s.slot());
        s.check_open("reading the cleaning busy bit");
        s.out().byte("cleaning busy byte", "busy_byte", busy);
        s.out().flag("cleaning bit busy", "busy_bit", bit_busy != 0);
    } else {
        usage_error("clean takes start, stop or status, not " + quoted(action));
    }
}

void add_two_word_command(CLI::App& app, session& s, const char* name, const char* synopsis, const char* help,
                          const char* first, const char* first_help, const char* second, const char* second_help,
                          void (*run)(session&, const two_words&)) {
    CLI::App* command = add_command(app, name, synopsis, help);
    auto a = std::make_shared<two_words>();
    command->add_option(first, a->first, first_help)->required()->type_name("");
    command->add_option(second, a->second, second_help)->required()->type_name("");
    command->callback([&s, a, run] { run(s, *a); });
}

}  // namespace

void add_maintenance_commands(CLI::App& app, session& s) {
    add_two_word_command(app, s, "lamp", "lamp left|right LEVEL",
                         "Set the level (0 to 3) of the left or right UV lamp.", "SIDE", "left or right", "LEVEL",
                         "0 to 3", lamp);
    add_two_word_command(app, s, "pump", "pump 1|2|3 on|off",
                         "Switch a pump. The pumps share one output byte: each call replaces the last.", "PUMP",
                         "1, 2 or 3", "STATE", "on or off", pump);
    CLI::App* command = add_command(app, "clean", "clean start|stop|status",
                                    "Start or stop a cleaning cycle, or show the cleaning busy readings.");
    auto action = std::make_shared<std::string>();
    command->add_option("ACTION", *action, "start, stop or status")->required()->type_name("");
    command->callback([&s, action] { clean(s, *action); });
}
