// A short session of the library against the simulated board: the calls a host makes, and the
// driver traffic each one produced.
#include <cstdio>
#include <string>

#include "board_watch.h"
#include "boardlink.h"

namespace {

void show(const char* call, long long result) {
    std::printf("%-44s -> %lld\n", call, result);
    for (const std::string& line : boardsim::describe(boardsim::calls())) std::printf("    %s\n", line.c_str());
    boardsim::clear_calls();
}

}  // namespace

int main() {
    boardsim::reset();
    boardsim::set_register(0xB8, 0x0E, {0xB5});

    std::printf("boardlink %s, port version %d, on the simulated board\n", BOARDLINK_VERSION_STRING,
                cpu_usb_get_port_version());
    intptr_t slot = open_usb_board_seiko();
    show("open_usb_board_seiko()", slot);
    if (slot == 0) return 1;

    uint8_t mode = 0;
    show("cpu_usb_read_register(&slot, 0x0E, &mode)", cpu_usb_read_register(&slot, 0x0E, &mode));
    std::printf("    machine mode byte: 0x%02X\n", mode);
    show("cpu_usb_write_register(&slot, 0x81, 300)", cpu_usb_write_register(&slot, 0x81, 300));
    const uint8_t parameter[3] = {1, 2, 3};
    show("cpu_usb_set_address_param(&slot, 0x40, 3, ..)", cpu_usb_set_address_param(&slot, 0x40, 3, parameter));
    show("close_usb_board(&slot)", close_usb_board(&slot));
    show("cpu_usb_write_register(&slot, 0x81, 1)", cpu_usb_write_register(&slot, 0x81, 1));
    std::printf("the closed slot sent nothing; session done\n");
    return 0;
}
