#include "host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace boardlink::host {
namespace {

thread_local void* current_value = nullptr;

// The ids are asked of the system once (a system call costs a microsecond on some machines, more
// than the rest of a traced request): the process id again in a child after fork.
thread_local uint32_t cached_thread_id = 0;
std::atomic<uint32_t> cached_process_id{0};

void forget_ids_in_child() {
    cached_process_id.store(0, std::memory_order_relaxed);
    cached_thread_id = 0;
}

void copy_reason(char* reason, uint32_t size, const char* text) { std::snprintf(reason, size, "%s", text); }

}  // namespace

bool environment(const char* name, char* out, uint32_t size) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return false;
    const std::size_t length = std::strlen(value);
    if (length >= size) return false;
    std::memcpy(out, value, length + 1);
    return true;
}

// O_NONBLOCK keeps the open itself from waiting for a FIFO's reader; the file's type is then
// checked before anything is written.
static bool can_hold_a_trace(const struct stat& info) { return S_ISREG(info.st_mode) || S_ISCHR(info.st_mode); }

static constexpr char kNotAFile[] = "not a regular file (a FIFO, socket or folder could block the host)";

intptr_t open_append(const char* path, char* reason, uint32_t reason_size) {
    struct stat before {};
    if (stat(path, &before) == 0 && !can_hold_a_trace(before)) {
        copy_reason(reason, reason_size, kNotAFile);
        return 0;
    }
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        copy_reason(reason, reason_size, std::strerror(errno));
        return 0;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !can_hold_a_trace(info)) {
        copy_reason(reason, reason_size, kNotAFile);
        ::close(fd);
        return 0;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd + 1;  // 0 stays "no file"
}

bool is_empty(intptr_t file) {
    struct stat info {};
    return fstat(static_cast<int>(file - 1), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

bool append(intptr_t file, const char* bytes, uint32_t size, char* reason, uint32_t reason_size) {
    for (;;) {
        const ssize_t written = ::write(static_cast<int>(file - 1), bytes, size);
        if (written == static_cast<ssize_t>(size)) return true;
        if (written < 0 && errno == EINTR) continue;
        copy_reason(reason, reason_size, written < 0 ? std::strerror(errno) : "only part of a line was written");
        return false;
    }
}

void close(intptr_t file) { ::close(static_cast<int>(file - 1)); }

void report(const char* message) {
    char line[1024];
    const int length = std::snprintf(line, sizeof line, "%s\n", message);
    if (length > 0) {
        const std::size_t size = static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length)
                                                                                 : sizeof line - 1;
        const ssize_t ignored = ::write(STDERR_FILENO, line, size);  // nothing better to do if stderr fails
        (void)ignored;
    }
}

uint64_t wall_clock_us() {
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

uint32_t process_id() {
    uint32_t id = cached_process_id.load(std::memory_order_relaxed);
    if (id == 0) {
        id = static_cast<uint32_t>(getpid());
        cached_process_id.store(id, std::memory_order_relaxed);
    }
    return id;
}

uint32_t thread_id() {
    if (cached_thread_id == 0) cached_thread_id = static_cast<uint32_t>(syscall(SYS_gettid));
    return cached_thread_id;
}

// The child of a fork asks for its ids afresh. Registered once, when the first trace starts.
bool thread_value_create() {
    static const int registered = pthread_atfork(nullptr, nullptr, forget_ids_in_child);
    (void)registered;
    return true;
}
void thread_value_destroy() {}
void* thread_value() { return current_value; }
void set_thread_value(void* value) { current_value = value; }

}  // namespace boardlink::host
