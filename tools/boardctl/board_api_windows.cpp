#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "board_api.h"

namespace {

std::atomic<bool> interrupt_seen{false};
// Set with the flag, for the threads of interrupt_watch; made once, before the handler is installed.
HANDLE interrupt_event = nullptr;

// The console calls this on a thread of its own. For Ctrl-C and Ctrl-Break, returning TRUE keeps
// the process alive to stop what it drives. When the console window closes (or the user logs off,
// or the system shuts down) the process ends as soon as this returns, so it gives the main thread
// a few seconds to stop the motors first.
BOOL WINAPI on_console_event(DWORD event) {
    interrupt_seen.store(true);
    if (interrupt_event != nullptr) SetEvent(interrupt_event);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(3000);
    return TRUE;
}

}  // namespace

// boardlink.dll is looked for beside boardctl.exe first (the loader's first place), so the tool
// in the simulator's folder drives the simulator and the one in the board's folder the board.
bool load_board_api(board_api& api, std::string& error) {
    HMODULE library = LoadLibraryA("boardlink.dll");
    if (library == nullptr) {
        error = "cannot load boardlink.dll (Windows error " + std::to_string(GetLastError()) +
                "); put boardctl.exe beside the library";
        return false;
    }
#define BOARDCTL_RESOLVE(name)                                                                     \
    api.name = reinterpret_cast<decltype(&::name)>(reinterpret_cast<void*>(GetProcAddress(library, #name))); \
    if (api.name == nullptr) {                                                                     \
        error = "boardlink.dll has no export " #name "; it is not a library this tool can use";   \
        return false;                                                                              \
    }
    BOARDCTL_EXPORTS(BOARDCTL_RESOLVE)
#undef BOARDCTL_RESOLVE
    return true;
}

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

bool stdin_is_terminal() { return _isatty(_fileno(stdin)) != 0; }

void sleep_ms(unsigned ms) { Sleep(ms); }

void watch_interrupts() {
    interrupt_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool interrupted() { return interrupt_seen.load(); }

// The watch's thread waits for the interrupt's event and an event of its own, which its end sets.
struct interrupt_watch::waiting {
    std::function<void()> on_interrupt;
    HANDLE stop = nullptr;
    std::atomic<bool> stopping{false};
    std::thread thread;

    void run() {
        for (;;) {
            if (stopping.load()) return;
            if (interrupted()) {
                on_interrupt();
                return;
            }
            // Without both events (the system had no handles left for one) the flags are looked at
            // every 20 ms instead.
            const HANDLE events[2] = {stop, interrupt_event};
            if (stop == nullptr || interrupt_event == nullptr ||
                WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_FAILED)
                Sleep(20);
        }
    }
};

interrupt_watch::interrupt_watch(std::function<void()> on_interrupt) : waiting_(std::make_unique<waiting>()) {
    waiting_->on_interrupt = std::move(on_interrupt);
    waiting_->stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    waiting_->thread = std::thread([w = waiting_.get()] { w->run(); });
}

interrupt_watch::~interrupt_watch() {
    waiting_->stopping.store(true);
    if (waiting_->stop != nullptr) SetEvent(waiting_->stop);
    waiting_->thread.join();
    if (waiting_->stop != nullptr) CloseHandle(waiting_->stop);
}

// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails, and stdio reports it.
void prepare_output() {}

int open_regular_file(const std::string& path, path_kind& kind, unsigned long long& size, std::string& reason) {
    // A named pipe or a device is no regular file: looked at by name first, as opening a pipe may
    // wait, then checked again once open.
    struct _stat64 info {};
    if (_stat64(path.c_str(), &info) == 0 && (info.st_mode & _S_IFMT) != _S_IFREG) {
        kind = (info.st_mode & _S_IFMT) == _S_IFDIR ? path_kind::directory : path_kind::other;
        return -1;
    }
    const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        kind = path_kind::unopenable;
        reason = std::strerror(errno);
        return -1;
    }
    if (_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        kind = (info.st_mode & _S_IFMT) == _S_IFDIR ? path_kind::directory : path_kind::other;
        _close(fd);
        return -1;
    }
    kind = path_kind::regular;
    size = static_cast<unsigned long long>(info.st_size);
    return fd;
}

void close_input(int fd) { _close(fd); }

// The console's Ctrl-C ends a read of the console; the check before it covers the rest.
long read_input(int fd, char* into, std::size_t size) {
    if (interrupted()) {
        errno = EINTR;
        return -1;
    }
    const int got = _read(fd, into, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
    if (got < 0) return -1;
    if (interrupted()) {
        errno = EINTR;
        return -1;
    }
    return got;
}

bool can_run_programs() { return false; }

std::string make_private_folder(std::string& error) {
    error = "not on Windows";
    return {};
}

int run_and_wait(const std::vector<std::string>&, const std::vector<std::pair<std::string, std::string>>&,
                 std::string&, std::string& error) {
    error = "boardctl check runs programs on Linux only";
    return -1;
}
