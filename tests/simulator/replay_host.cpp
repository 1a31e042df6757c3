// A host program for the replay tests: it loads the simulator library as a monitor program loads
// the board's (BOARDLINK_TRACE, BOARDLINK_REPLAY and BOARDLINK_SIM_SETTINGS come from its
// environment) and runs one session.
//   replay_host print CHUNK SPEED   a print pass of CHUNK bytes (FIFO wait, DMA, the copy), a
//                                   horizontal move at SPEED polled to its end, status reads
//   replay_host poll N              N reads of register 0x30, then a write of register 0x31
//   replay_host fifo SKIP           a FIFO reset, SKIP reads of the FIFO register, then reads until
//                                   it is prepared
//   replay_host read                one read of register 0x30
//   replay_host dma-begin           DMA begin, which may fail with the board left open, a close, then
//                                   the board opened again and register 0x30 read
//   replay_host repeats R W S       R reads of register 0x30, W writes of 7 to register 0x31, S
//                                   speed-down stops (a read and a write each), then a read of 0x32
//   replay_host threads N           N reads of register 0x30, a worker thread's read of 0x32, N
//                                   writes of 7 to 0x31, the worker's read again, a write of 0x33;
//                                   the main thread waits for each worker before it goes on
//   replay_host first-calls         the version calls and an export that does nothing before
//                                   anything else, then the open, a read of register 0x30, a close
// Prints "ok ..." when every export succeeded; else "failed <export> reason <R> error <E>" for
// the first that did not (boardlink_last_failure), and exits with 1.
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "boardlink.h"

namespace {

intptr_t slot = 0;

int failed(const char* what) {
    uint32_t error = 0;
    const int32_t reason = boardlink_last_failure(&error);
    std::printf("failed %s reason %d error %u\n", what, reason, error);
    return 1;
}

#define CHECK(call)                                     \
    do {                                                \
        if ((call) == 0) return failed(#call);          \
    } while (false)

int print(int chunk, int speed) {
    CHECK(slot = open_usb_board_seiko());
    const std::vector<uint8_t> image(static_cast<std::size_t>(chunk), 0xA5);
    CHECK(cpu_usb_reset_fifo(&slot));
    CHECK(cpu_usb_set_pic_begin(&slot, 0));
    CHECK(cpu_usb_set_pic_end(&slot, chunk));
    CHECK(cpu_usb_set_pic_length(&slot, 1000));
    CHECK(cpu_usb_get_fifo_prepare(&slot));
    CHECK(cpu_usb_board_dma_begin(&slot));
    CHECK(cpu_usb_copy_buf_to_board(&slot, image.data(), chunk));
    CHECK(cpu_usb_board_dma_end(&slot));
    CHECK(cpu_usb_motor_move(&slot, 1, speed, 2000, 1));
    int polls = 0;
    while (cpu_usb_adjust_motor_move(&slot) != 0 && slot != 0 && polls < 100000) ++polls;
    if (slot == 0) return failed("cpu_usb_adjust_motor_move");
    int32_t steps = 0;
    uint8_t mode = 0, ready = 0;
    CHECK(cpu_usb_get_steps_count(&slot, &steps));
    CHECK(cpu_usb_get_machine_mode(&slot, &mode));
    CHECK(cpu_usb_get_printer_ready(&slot, &ready));
    CHECK(close_usb_board(&slot));
    std::printf("ok polls %d steps %d mode 0x%02X ready %u\n", polls, steps, mode, ready);
    return 0;
}

int poll(int count) {
    CHECK(slot = open_usb_board_seiko());
    uint8_t value = 0;
    for (int i = 0; i < count; ++i) CHECK(cpu_usb_read_register(&slot, 0x30, &value));
    CHECK(cpu_usb_write_register(&slot, 0x31, 7));
    CHECK(close_usb_board(&slot));
    std::printf("ok 0x%02X\n", value);
    return 0;
}

int fifo(int skip) {
    CHECK(slot = open_usb_board_seiko());
    CHECK(cpu_usb_reset_fifo(&slot));
    uint8_t prepared = 0;
    int reads = 0;
    for (; reads < skip; ++reads) CHECK(cpu_usb_read_register(&slot, 0x0A, &prepared));
    while (prepared == 0 && reads < 100000) {
        CHECK(cpu_usb_read_register(&slot, 0x0A, &prepared));
        ++reads;
    }
    CHECK(cpu_usb_write_register(&slot, 0x31, 7));
    CHECK(close_usb_board(&slot));
    std::printf("ok prepared 0x%02X after %d reads\n", prepared, reads);
    return 0;
}

int read_once() {
    CHECK(slot = open_usb_board_seiko());
    uint8_t value = 0;
    CHECK(cpu_usb_read_register(&slot, 0x30, &value));
    CHECK(close_usb_board(&slot));
    std::printf("ok 0x%02X\n", value);
    return 0;
}

int dma_begin() {
    CHECK(slot = open_usb_board_seiko());
    uint32_t error = 0;
    const int32_t begun = cpu_usb_board_dma_begin(&slot);
    const int32_t reason = boardlink_last_failure(&error);
    std::printf("dma begin %d reason %d error %u\n", begun, reason, error);
    CHECK(close_usb_board(&slot));
    return read_once();
}

int repeats(int reads, int writes, int stops) {
    CHECK(slot = open_usb_board_seiko());
    uint8_t value = 0;
    for (int i = 0; i < reads; ++i) CHECK(cpu_usb_read_register(&slot, 0x30, &value));
    for (int i = 0; i < writes; ++i) CHECK(cpu_usb_write_register(&slot, 0x31, 7));
    for (int i = 0; i < stops; ++i) CHECK(cpu_usb_speed_down_stop(&slot));
    CHECK(cpu_usb_read_register(&slot, 0x32, &value));
    CHECK(close_usb_board(&slot));
    std::printf("ok 0x%02X\n", value);
    return 0;
}

// The worker's call comes after the main thread's calls before it and before those after it.
int threads(int count) {
    CHECK(slot = open_usb_board_seiko());
    uint8_t value = 0, other = 0;
    int32_t worker_result = 0;
    const auto worker = [&] {
        std::thread t([&] { worker_result = cpu_usb_read_register(&slot, 0x32, &other); });
        t.join();
        return worker_result;
    };
    for (int i = 0; i < count; ++i) CHECK(cpu_usb_read_register(&slot, 0x30, &value));
    CHECK(worker());
    for (int i = 0; i < count; ++i) CHECK(cpu_usb_write_register(&slot, 0x31, 7));
    CHECK(worker());
    CHECK(cpu_usb_write_register(&slot, 0x33, 1));
    CHECK(close_usb_board(&slot));
    std::printf("ok 0x%02X 0x%02X\n", value, other);
    return 0;
}

int first_calls() {
    const int32_t port = cpu_usb_get_port_version();
    const int32_t library = boardlink_version();
    CHECK(cpu_usb_reset(&slot));  // does nothing, whatever the slot
    std::printf("port %d library %d\n", port, library);
    return read_once();
}

}  // namespace

int main(int argc, char** argv) {
    const auto is = [&](const char* command, int args) { return argc == args + 2 && std::strcmp(argv[1], command) == 0; };
    if (is("print", 2)) return print(std::atoi(argv[2]), std::atoi(argv[3]));
    if (is("poll", 1)) return poll(std::atoi(argv[2]));
    if (is("fifo", 1)) return fifo(std::atoi(argv[2]));
    if (is("read", 0)) return read_once();
    if (is("dma-begin", 0)) return dma_begin();
    if (is("repeats", 3)) return repeats(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    if (is("threads", 1)) return threads(std::atoi(argv[2]));
    if (is("first-calls", 0)) return first_calls();
    std::fprintf(stderr, "usage: replay_host print CHUNK SPEED | poll N | fifo SKIP | read | dma-begin | "
                         "repeats R W S | threads N | first-calls\n");
    return 2;
}
