#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "board_api.h"

namespace {

std::atomic<bool> interrupt_seen{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler may only touch a lock-free flag");

void on_interrupt(int) { interrupt_seen.store(true); }

}  // namespace

bool load_board_api(board_api& api, std::string&) {
#define BOARDCTL_LINK(name) api.name = &::name;
    BOARDCTL_EXPORTS(BOARDCTL_LINK)
#undef BOARDCTL_LINK
    return true;
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

bool stdin_is_terminal() { return isatty(STDIN_FILENO) != 0; }

void sleep_ms(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Without SA_RESTART: a read of the terminal that the signal interrupts returns, so the shell's
// prompt sees it.
void watch_interrupts() {
    struct sigaction action = {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);  // the terminal went away
}

bool interrupted() { return interrupt_seen.load(); }
