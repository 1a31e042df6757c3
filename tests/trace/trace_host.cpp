// A host program for the trace tests: it loads the simulator library as a monitor program loads
// the board's (BOARDLINK_TRACE and BOARDLINK_SIM_SETTINGS come from its environment) and drives it.
//   trace_host session         a short session of every kind of export, once
//   trace_host threads N M     N threads on one open board, M rounds of three exports each
// Prints "ok <exports called>" when every export gave what it should.
//   trace_host thread-polls N  opens the board, then a thread of its own polls the motion status N
//                              times and ends; the process then ends at once (_exit), with no
//                              unload of the library and none of its exit handlers
//   trace_host fork-children T C  opens the board; T threads poll the motion status without end
//                              while the host forks C children, one at a time: each polls 20 times,
//                              writes a register and ends. Each must end within a minute (the host
//                              waits for its exit, as SIGCHLD tells it). Prints "ended K": K
//                              children ended, each with exit status 0, before the first that did not
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

int thread_polls(int polls) {
    intptr_t slot = open_usb_board_seiko();
    if (slot == 0) return 1;
    std::thread poller([&] {
        for (int i = 0; i < polls; ++i) cpu_usb_adjust_motor_move(&slot);
    });
    poller.join();
    std::fflush(stdout);
    _exit(slot != 0 ? 0 : 1);
}

// Waits for `child` to end, at most `limit`: SIGCHLD, blocked in every thread, is taken here as it
// comes. False when the limit passed first (the child is then killed).
bool ended_in_time(pid_t child, std::chrono::seconds limit, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    sigset_t child_signal;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    for (;;) {
        if (waitpid(child, &status, WNOHANG) == child) return true;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        const auto left_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec wait{static_cast<time_t>(left_ns / 1'000'000'000), static_cast<long>(left_ns % 1'000'000'000)};
        sigtimedwait(&child_signal, nullptr, &wait);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
}

int fork_children(int thread_count, int children) {
    sigset_t child_signal;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &child_signal, nullptr);  // before the threads start: they inherit it
    intptr_t slot = open_usb_board_seiko();
    if (slot == 0) return 1;
    std::atomic<bool> stop{false};
    std::vector<std::thread> pollers;
    for (int t = 0; t < thread_count; ++t)
        pollers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) cpu_usb_adjust_motor_move(&slot);
        });
    int ended = 0;
    for (int c = 0; c < children; ++c) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child < 0) break;
        if (child == 0) {
            bool ok = true;
            for (int i = 0; i < 20; ++i) ok = cpu_usb_adjust_motor_move(&slot) == 0 && ok;
            ok = cpu_usb_write_register(&slot, 0x30, c) == 1 && ok;
            // The write ended the polls' run and was written whole: nothing is left to write. The
            // child ends at once, as the sanitizers' exit checks could wait on their own locks,
            // which the parent's threads may have held at the fork.
            _exit(ok ? 0 : 3);
        }
        int status = 0;
        if (!ended_in_time(child, std::chrono::seconds(60), status)) {
            std::fprintf(stderr, "trace_host: child %d of %d did not end within a minute\n", c + 1, children);
            break;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "trace_host: child %d of %d ended with status %d\n", c + 1, children, status);
            break;
        }
        ++ended;
    }
    stop.store(true);
    for (auto& poller : pollers) poller.join();
    close_usb_board(&slot);
    std::printf("ended %d\n", ended);
    return ended == children ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "session") == 0) return session();
    if (argc == 4 && std::strcmp(argv[1], "threads") == 0) return threads(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "thread-polls") == 0) return thread_polls(std::atoi(argv[2]));
    if (argc == 4 && std::strcmp(argv[1], "fork-children") == 0)
        return fork_children(std::atoi(argv[2]), std::atoi(argv[3]));
    std::fprintf(stderr, "usage: trace_host session | threads N M | thread-polls N | fork-children T C\n");
    return 2;
}
