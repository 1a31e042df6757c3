// A host program for the trace tests: it loads the simulator library as a monitor program loads
// the board's (BOARDLINK_TRACE and BOARDLINK_SIM_SETTINGS come from its environment) and drives it.
//   trace_host session         a short session of every kind of export, once
//   trace_host threads N M     N threads on one open board, M rounds of three exports each
// Prints "ok <exports called>" when every export gave what it should.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "boardlink.h"

namespace {

int session() {
    intptr_t slot = open_usb_board_seiko();
    if (slot == 0) return 1;
    int calls = 1;
    const int32_t values[6] = {300, 301, 302, 303, 304, 305};
    int32_t read_back[6] = {};
    uint8_t mode = 0;
    bool ok = cpu_usb_write_register(&slot, 0x81, 300) == 1;
    ok = ok && cpu_usb_set_printhead_param(&slot, values) == 1;
    ok = ok && cpu_usb_get_printhead_param(&slot, read_back) == 1 && read_back[5] == 305;
    ok = ok && cpu_usb_get_machine_mode(&slot, &mode) == 1;
    ok = ok && cpu_usb_set_step_to_mulse(&slot, 4.0f) == 1;
    ok = ok && cpu_usb_motor_move(&slot, 1, 100, 10000, 1) == 1;
    ok = ok && cpu_usb_motor_stop(&slot) == 1;
    calls += 7;
    for (int i = 0; i < 200; ++i, ++calls) ok = ok && cpu_usb_write_register(&slot, 0x30, i) == 1;
    ok = ok && close_usb_board(&slot) == 1;
    ++calls;
    std::printf("%s %d\n", ok ? "ok" : "failed", calls);
    return ok ? 0 : 1;
}

int threads(int count, int rounds) {
    intptr_t slot = open_usb_board_seiko();
    if (slot == 0) return 1;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < count; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                uint8_t value = 0;
                int32_t steps = 0;
                if (cpu_usb_write_register(&slot, 0x30 + t, i) != 1) ++failures;
                if (cpu_usb_read_register(&slot, 0x30 + t, &value) != 1) ++failures;
                if (cpu_usb_get_steps_count(&slot, &steps) != 1) ++failures;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    close_usb_board(&slot);
    std::printf("%s %d\n", failures == 0 ? "ok" : "failed", 2 + count * rounds * 3);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "session") == 0) return session();
    if (argc == 4 && std::strcmp(argv[1], "threads") == 0) return threads(std::atoi(argv[2]), std::atoi(argv[3]));
    std::fprintf(stderr, "usage: trace_host session | threads N M\n");
    return 2;
}
