// A host program for the tests of the simulated board's faults, clock and host checks: it loads the
// simulator library as a monitor program does (BOARDLINK_SIM_SETTINGS and BOARDLINK_TRACE come from
// its environment) and runs the steps its arguments name, one line of output per step:
//
//   <step> -> <result> failure=<reason> error=<system error> slot=<open|closed>
//
// failure and error are boardlink_last_failure() right after the step (shown only when the result
// is 0). Steps:
//   open  close  write REG VALUE  read REG  move SPEED STEPS  moving  stop  reset_fifo  fifo
//   dma_begin  dma_end  copy BYTES  ink_state  right_signal  temps  ink_reset (the library's 1 s pause)
//   sleep MS (the host's own sleep)  test_read REG  length L
//   poll_sleeping N MS  (N polls of cpu_usb_adjust_motor_move, the host sleeping MS before each)
//   repeat N STEP  (the one step after it, N times: one line with the last result and how many of
//   the N gave 1)
//   _exit CODE  (ends the program at once, as _exit does: no exit handlers, the library not unloaded)
//   crash  (ends the program by SIGSEGV, as a fault in the host would)
//   timed N STEP  (as repeat, and the line says how long the N took: wall_us=W of the steady clock,
//   cpu_us=C of the processor time the process used meanwhile)
//   edge_test_write REG LENGTH, edge_param_write REG LENGTH  (cpu_usb_test_write_register or
//   cpu_usb_set_address_param of LENGTH bytes from a buffer whose last four, 01 02 03 04, end
//   where an unmapped page begins)
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "boardlink.h"

namespace {

intptr_t slot = 0;

long number(const char* text) { return std::strtol(text, nullptr, 0); }

// The processor time the process has used, in microseconds (every thread's, user and system).
long long cpu_us() {
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<long long>(used.tv_sec) * 1'000'000 + used.tv_nsec / 1000;
}

// Runs the step at args[at]; returns its result and moves `at` past its arguments.
long step(const std::vector<const char*>& args, std::size_t& at, std::string& shown) {
    const std::string name = args[at++];
    const auto arg = [&]() -> long {
        if (at >= args.size()) {
            std::fprintf(stderr, "fault_host: %s needs an argument\n", name.c_str());
            std::exit(2);
        }
        return number(args[at++]);
    };
    shown = name;
    if (name == "open") {
        slot = open_usb_board_seiko();
        return slot != 0 ? 1 : 0;
    }
    if (name == "close") return close_usb_board(&slot);
    if (name == "write") {
        const long reg = arg();
        const long value = arg();
        return cpu_usb_write_register(&slot, static_cast<int32_t>(reg), static_cast<int32_t>(value));
    }
    if (name == "read") {
        uint8_t value = 0;
        const int32_t done = cpu_usb_read_register(&slot, static_cast<int32_t>(arg()), &value);
        shown += " value=" + std::to_string(value);
        return done;
    }
    if (name == "test_read") {
        uint8_t value = 0;
        return cpu_usb_test_read_register(&slot, static_cast<int32_t>(arg()), 1, &value);
    }
    if (name == "move") {
        const long speed = arg();
        const long steps = arg();
        return cpu_usb_motor_move(&slot, 1, static_cast<int32_t>(speed), static_cast<uint32_t>(steps), 1);
    }
    if (name == "moving") return cpu_usb_adjust_motor_move(&slot);
    if (name == "stop") return cpu_usb_motor_stop(&slot);
    if (name == "reset_fifo") return cpu_usb_reset_fifo(&slot);
    if (name == "fifo") return cpu_usb_get_fifo_prepare(&slot);
    if (name == "dma_begin") return cpu_usb_board_dma_begin(&slot);
    if (name == "dma_end") return cpu_usb_board_dma_end(&slot);
    if (name == "length") return cpu_usb_set_pic_length(&slot, static_cast<int32_t>(arg()));
    if (name == "copy") {
        std::vector<unsigned char> data(static_cast<std::size_t>(arg()), 0x5A);
        return cpu_usb_copy_buf_to_board(&slot, data.data(), static_cast<int32_t>(data.size()));
    }
    if (name == "ink_state") {
        int32_t state = -1;
        const int32_t done = cpu_usb_get_ink_state(&slot, &state);
        shown += " state=" + std::to_string(state);
        return done;
    }
    if (name == "right_signal") {
        int32_t signal = -1;
        const int32_t done = cpu_usb_get_right_singal(&slot, &signal);
        shown += " signal=" + std::to_string(signal);
        return done;
    }
    if (name == "temps") {
        int32_t values[6] = {};
        const int32_t done = cpu_usb_get_printhead_tempreture(&slot, values);
        shown += " values=";
        for (int i = 0; i < 6; ++i) shown += (i != 0 ? "," : "") + std::to_string(values[i]);
        return done;
    }
    if (name == "edge_test_write" || name == "edge_param_write") {
        const long reg = arg();
        const long length = arg();
        const long page = sysconf(_SC_PAGESIZE);
        void* pages = mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED || mprotect(static_cast<char*>(pages) + page, static_cast<std::size_t>(page), PROT_NONE) != 0) {
            std::fprintf(stderr, "fault_host: cannot map the pages\n");
            std::exit(2);
        }
        unsigned char* four = static_cast<unsigned char*>(pages) + page - 4;
        std::memcpy(four, "\x01\x02\x03\x04", 4);
        const auto write = name == "edge_test_write" ? cpu_usb_test_write_register : cpu_usb_set_address_param;
        const int32_t done = write(&slot, static_cast<int32_t>(reg), static_cast<int32_t>(length), four);
        munmap(pages, static_cast<std::size_t>(2 * page));
        return done;
    }
    if (name == "ink_reset") return cpu_usb_reset_ink_state(&slot);
    if (name == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(arg()));
        return 1;
    }
    if (name == "poll_sleeping") {  // N polls of the motion status, the host sleeping MS before each
        const long times = arg();
        const long ms = arg();
        long result = 0;
        for (long i = 0; i < times; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            result = cpu_usb_adjust_motor_move(&slot);
        }
        return result;
    }
    if (name == "_exit") _exit(static_cast<int>(arg()));
    if (name == "crash") {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
        std::abort();  // not reached: SIGSEGV's default action ends the program
    }
    if (name == "repeat" || name == "timed") {
        const long times = arg();
        const auto wall_start = std::chrono::steady_clock::now();
        const long long cpu_start = cpu_us();
        const std::size_t first = at;
        long result = 0;
        long ones = 0;
        std::string inner;
        for (long i = 0; i < times; ++i) {
            at = first;
            result = step(args, at, inner);
            if (result == 1) ++ones;
        }
        shown = name + " " + std::to_string(times) + " " + inner + " ones=" + std::to_string(ones);
        if (name == "timed") {
            const auto wall = std::chrono::steady_clock::now() - wall_start;
            shown += " wall_us=" + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(wall).count()) +
                     " cpu_us=" + std::to_string(cpu_us() - cpu_start);
        }
        return result;
    }
    std::fprintf(stderr, "fault_host: unknown step '%s'\n", name.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<const char*> args(argv + 1, argv + argc);
    for (std::size_t at = 0; at < args.size();) {
        std::string shown;
        const long result = step(args, at, shown);
        uint32_t error = 0;
        const int32_t reason = result == 0 ? boardlink_last_failure(&error) : 0;
        std::printf("%s -> %ld failure=%d error=%u slot=%s\n", shown.c_str(), result, static_cast<int>(reason),
                    static_cast<unsigned>(error), slot != 0 ? "open" : "closed");
        std::fflush(stdout);
    }
    return 0;
}
