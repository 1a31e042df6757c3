#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

extern char** environ;

#include "board_api.h"

namespace {

std::atomic<bool> interrupt_seen{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler may only touch a lock-free flag");

// The write end of a pipe the handler writes a byte to: a read_input() that waits on standard
// input waits on this pipe too, so an interrupt that arrives just before it begins to wait, or
// on another thread, still ends the wait.
int wake_write = -1;
int wake_read = -1;

void on_interrupt(int) {
    const int saved = errno;
    interrupt_seen.store(true);
    if (wake_write >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wake_write, &byte, 1);
    }
    errno = saved;
}

// A standard stream the program was started without (`boardctl info >&-`) is held by /dev/null,
// opened the other way round so that using it fails as using a closed one does. Otherwise the
// first file opened takes its number: the library opens its trace file as it loads, and the
// report would go into the trace. This runs from .preinit_array, before any library starts up.
void hold_standard_streams(int, char**, char**) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: this one, as those below it are open.
        const int held = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (held >= 0 && held != fd) close(held);
    }
}

using start_up_function = void (*)(int, char**, char**);
[[gnu::section(".preinit_array"), gnu::used]] const start_up_function hold_standard_streams_at_start =
    hold_standard_streams;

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

// Without SA_RESTART: a blocking call that the signal interrupts returns, so the command sees it.
void watch_interrupts() {
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        wake_read = wake[0];
        wake_write = wake[1];
    }
    struct sigaction action = {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigset_t watched;
    sigemptyset(&watched);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before = {};
        // nohup: a hangup the program was started to survive is left ignored.
        if (number == SIGHUP && sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(number, &action, nullptr);
        sigaddset(&watched, number);
    }
    // A mask inherited blocked would hold every interrupt back for good.
    sigprocmask(SIG_UNBLOCK, &watched, nullptr);
}

bool interrupted() { return interrupt_seen.load(); }

// The watch's thread polls the interrupt's pipe and a pipe of its own, which its end writes to. It
// takes no signal itself (the main thread's blocking calls are the ones an interrupt must break),
// and it leaves the interrupt's byte where it is, for every other wait that looks at it.
struct interrupt_watch::waiting {
    std::function<void()> on_interrupt;
    int stop_read = -1, stop_write = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;

    void run() {
        for (;;) {
            if (stopping.load()) return;
            if (interrupted()) {
                on_interrupt();
                return;
            }
            // poll() passes over a descriptor of -1. Without both pipes (the system had no
            // descriptors left for one) the flags are looked at every 20 ms instead.
            pollfd waits[2] = {{stop_read, POLLIN, 0}, {wake_read, POLLIN, 0}};
            const bool pipes = stop_read >= 0 && wake_read >= 0;
            if (poll(waits, 2, pipes ? -1 : 20) < 0 && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

interrupt_watch::interrupt_watch(std::function<void()> on_interrupt) : waiting_(std::make_unique<waiting>()) {
    waiting_->on_interrupt = std::move(on_interrupt);
    int stop[2];
    if (pipe2(stop, O_CLOEXEC | O_NONBLOCK) == 0) {
        waiting_->stop_read = stop[0];
        waiting_->stop_write = stop[1];
    }
    // The thread starts with the interrupts blocked, and keeps them so.
    sigset_t interrupts, before;
    sigemptyset(&interrupts);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, number);
    pthread_sigmask(SIG_BLOCK, &interrupts, &before);
    waiting_->thread = std::thread([w = waiting_.get()] { w->run(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

interrupt_watch::~interrupt_watch() {
    waiting_->stopping.store(true);
    if (waiting_->stop_write >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(waiting_->stop_write, &byte, 1);
    }
    waiting_->thread.join();
    if (waiting_->stop_read >= 0) close(waiting_->stop_read);
    if (waiting_->stop_write >= 0) close(waiting_->stop_write);
}

void prepare_output() { signal(SIGPIPE, SIG_IGN); }

int open_regular_file(const std::string& path, path_kind& kind, unsigned long long& size, std::string& reason) {
    // O_NONBLOCK: opening a FIFO returns at once instead of waiting for a writer; it is then refused.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        kind = errno == EISDIR ? path_kind::directory : path_kind::unopenable;
        reason = std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        kind = path_kind::unopenable;
        reason = std::strerror(errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        kind = S_ISDIR(info.st_mode) ? path_kind::directory : path_kind::other;
        close(fd);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    kind = path_kind::regular;
    size = static_cast<unsigned long long>(info.st_size);
    return fd;
}

void close_input(int fd) { close(fd); }

long read_input(int fd, char* into, std::size_t size) {
    for (;;) {
        if (interrupted()) {
            errno = EINTR;
            return -1;
        }
        pollfd waits[2] = {{fd, POLLIN, 0}, {wake_read, POLLIN, 0}};
        if (poll(waits, wake_read >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (waits[0].revents == 0) continue;  // the interrupt's byte: seen at the top
        const ssize_t got = read(fd, into, size);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return static_cast<long>(got);
    }
}

bool can_run_programs() { return true; }

std::string make_private_folder(std::string& error) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/boardctl-check-XXXXXX";
    // mkdtemp makes the folder with mode 0700 under a name no one else can have taken.
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a temporary folder: " + std::string(std::strerror(errno));
        return {};
    }
    return pattern;
}

int run_and_wait(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& environment,
                 std::string& signal_ended, std::string& error) {
    signal_ended.clear();
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [set, value] : environment) replaced = replaced || set == name;
        if (!replaced) env_text.push_back(entry);
    }
    for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
    std::vector<char*> env;
    for (std::string& entry : env_text) env.push_back(entry.data());
    env.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (std::string& arg : args) arg_pointers.push_back(arg.data());
    arg_pointers.push_back(nullptr);

    // The program starts as if from a shell: SIGPIPE back to its default (this tool ignores it),
    // nothing blocked. Signals the tool was told to ignore (nohup) stay ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int started = posix_spawnp(&pid, arg_pointers[0], nullptr, &attributes, arg_pointers.data(), env.data());
    posix_spawnattr_destroy(&attributes);
    if (started != 0) {
        error = std::strerror(started);
        return -1;
    }
    bool passed_on = false;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) {
                const char* name = strsignal(WTERMSIG(status));
                signal_ended = "signal " + std::to_string(WTERMSIG(status));
                if (name != nullptr) signal_ended += " (" + std::string(name) + ")";
                return 128 + WTERMSIG(status);
            }
            continue;
        }
        if (ended < 0 && errno != EINTR) {
            error = std::strerror(errno);
            return -1;
        }
        if (interrupted() && !passed_on) {
            kill(pid, SIGTERM);
            passed_on = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
