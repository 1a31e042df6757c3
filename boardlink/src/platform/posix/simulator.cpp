// What the simulated board needs of a POSIX system: a lock for its state, a monotonic clock, a
// real pause and a yield, from the C++ library.
#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "fork_locks.h"

namespace boardlink::platform {
namespace {

constinit std::mutex state_mutex;

// A fork waits for the state lock too, after the request lock, so that a child of a host whose
// other threads were inside the board finds it free (fork_locks.h).
struct state_across_fork {
    state_across_fork() noexcept { posix::take_across_fork(state_lock_enter, state_lock_leave); }
};
const state_across_fork state_across_fork_named;

}  // namespace

void state_lock_enter() noexcept { state_mutex.lock(); }
void state_lock_leave() noexcept { state_mutex.unlock(); }
void state_lock_destroy() noexcept {}

uint64_t monotonic_us() noexcept {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void sleep_ms(uint32_t ms) noexcept { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void yield() noexcept { std::this_thread::yield(); }

const char* null_device() noexcept { return "/dev/null"; }

// O_NONBLOCK keeps the open from waiting for a FIFO's writer; the type is checked before reading.
char* read_small_file(const char* path, uint32_t most, uint32_t& size, char* reason, uint32_t reason_size) noexcept {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        std::snprintf(reason, reason_size, "%s", std::strerror(errno));
        return nullptr;
    }
    struct stat info {};
    char* text = nullptr;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        std::snprintf(reason, reason_size, "not a regular file");
    } else if (info.st_size > static_cast<off_t>(most)) {
        std::snprintf(reason, reason_size, "larger than %u bytes", most);
    } else if ((text = static_cast<char*>(std::malloc(static_cast<std::size_t>(info.st_size) + 1))) == nullptr) {
        std::snprintf(reason, reason_size, "out of memory");
    } else {
        // The file may grow or shrink while it is read: no more than its size when looked at is read.
        std::size_t have = 0;
        const auto want = static_cast<std::size_t>(info.st_size);
        while (have < want) {
            const ssize_t got = ::read(fd, text + have, want - have);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                std::snprintf(reason, reason_size, "%s", std::strerror(errno));
                std::free(text);
                text = nullptr;
                break;
            }
            if (got == 0) break;
            have += static_cast<std::size_t>(got);
        }
        if (text != nullptr) {
            text[have] = '\0';
            size = static_cast<uint32_t>(have);
        }
    }
    ::close(fd);
    return text;
}

intptr_t open_to_read(const char* path, char* reason, uint32_t reason_size) noexcept {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        std::snprintf(reason, reason_size, "%s", std::strerror(errno));
        return 0;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        std::snprintf(reason, reason_size, "not a regular file");
        ::close(fd);
        return 0;
    }
    return fd + 1;
}

int64_t read_piece(intptr_t file, char* out, uint32_t size, char* reason, uint32_t reason_size) noexcept {
    while (true) {
        const ssize_t got = ::read(static_cast<int>(file - 1), out, size);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        std::snprintf(reason, reason_size, "%s", std::strerror(errno));
        return -1;
    }
}

void close_read(intptr_t file) noexcept { ::close(static_cast<int>(file - 1)); }

}  // namespace boardlink::platform
