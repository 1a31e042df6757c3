// The operating system's part of the platform on Linux and other POSIX systems: the request lock,
// the trace's file, the environment, the clock and who is calling.
#include "platform.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "fork_locks.h"

namespace boardlink::platform {
namespace {

// Constant-initialised: ready before any code of the process runs, never destroyed while the
// library is loaded.
constinit std::mutex request_mutex;

thread_local void* current_value = nullptr;
thread_local uint32_t failure_reason = 0;
thread_local uint32_t failure_error = 0;

// The ids are asked of the system once (a system call costs a microsecond on some machines, more
// than the rest of a traced request): the process id again in a child after fork.
thread_local uint32_t cached_thread_id = 0;
std::atomic<uint32_t> cached_process_id{0};

// ---- fork --------------------------------------------------------------------------------------
//
// The child of a fork has only the thread that called fork. A lock another thread held at that
// moment would be held in the child for ever, and the next request there would wait for ever: so
// the fork waits for the request lock (and the simulated board's state lock, after it, as requests
// take them), and both sides give them back. The child asks for its ids afresh and lets the trace
// forget what the parent's other threads held of it. Registered once the library is loaded, for
// every fork the host makes, traced or not; unloading the library unregisters them.
std::atomic<void (*)() noexcept> state_enter{nullptr};
std::atomic<void (*)() noexcept> state_leave{nullptr};
std::atomic<void (*)() noexcept> trace_forget{nullptr};

void before_fork() {
    request_mutex.lock();
    if (const auto enter = state_enter.load(std::memory_order_acquire)) enter();
}

void after_fork_in_parent() {
    if (const auto leave = state_leave.load(std::memory_order_acquire)) leave();
    request_mutex.unlock();
}

void after_fork_in_child() {
    if (const auto leave = state_leave.load(std::memory_order_acquire)) leave();
    request_mutex.unlock();
    cached_process_id.store(0, std::memory_order_relaxed);
    cached_thread_id = 0;
    if (const auto forget = trace_forget.load(std::memory_order_acquire)) forget();
}

struct fork_handlers {
    fork_handlers() noexcept { pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child); }
};
const fork_handlers fork_handlers_registered;

// ---- A thread's end ---------------------------------------------------------------------------

// A key whose destructor tells the trace that a thread that made traced calls ends.
std::atomic<void (*)() noexcept> thread_end_callback{nullptr};
pthread_key_t thread_end_key;
std::atomic<bool> thread_end_key_made{false};

void thread_end(void*) {
    if (const auto ended = thread_end_callback.load(std::memory_order_acquire)) ended();
}

void copy_reason(char* reason, uint32_t size, const char* text) {
    if (size == 0) return;
    const std::size_t length = std::min<std::size_t>(std::strlen(text), size - 1);
    std::memcpy(reason, text, length);
    reason[length] = '\0';
}

constexpr char kNotAFile[] = "not a regular file (a FIFO, socket or folder could block the host)";

bool can_hold_a_trace(const struct stat& info) { return S_ISREG(info.st_mode) || S_ISCHR(info.st_mode); }

// The last byte of a regular file that is not empty, read without moving anything: a session starts
// on a fresh line when an earlier one was cut off in the middle of a line (a full disk).
platform::file_end how_it_ends(int fd, const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return file_end::line_end;
    if (info.st_size == 0) return file_end::empty;
    char last = '\n';
    // A file opened for writing only cannot be read; it is taken to end its line.
    if (pread(fd, &last, 1, info.st_size - 1) != 1) return file_end::line_end;
    return last == '\n' ? file_end::line_end : file_end::torn;
}

}  // namespace

// ---- The request lock -------------------------------------------------------------------------

// The mutex needs no setting up or tearing down.
bool request_lock_create() noexcept { return true; }
void request_lock_destroy() noexcept {}

void request_lock_enter() noexcept { request_mutex.lock(); }

void request_lock_leave() noexcept { request_mutex.unlock(); }

// glibc's mutex records the kernel's id of the thread that holds it, as a critical section does on
// Windows; asking costs the holder nothing.
bool request_lock_held_by_caller() noexcept {
    // Read as an atomic: other threads take and leave the lock meanwhile.
    const int owner = std::atomic_ref<int>(request_mutex.native_handle()->__data.__owner).load(std::memory_order_relaxed);
    return owner == static_cast<int>(syscall(SYS_gettid));
}

// ---- Why the last export failed ----------------------------------------------------------------

bool failure_store_create() noexcept { return true; }
void failure_store_destroy() noexcept {}

void set_failure(uint32_t reason, uint32_t system_error) noexcept {
    failure_reason = reason;
    failure_error = system_error;
}

void clear_failure() noexcept {
    if (failure_reason != 0) failure_reason = 0;
}

uint32_t failure(uint32_t& system_error) noexcept {
    system_error = failure_reason != 0 ? failure_error : 0;
    return failure_reason;
}

// ---- The environment, files and the user ------------------------------------------------------

uint32_t environment(const char* name, char* out, uint32_t size) noexcept {
    const char* value = std::getenv(name);
    if (value == nullptr) return 0;
    const std::size_t length = std::strlen(value);
    if (length >= UINT32_MAX) return UINT32_MAX;
    if (length < size) std::memcpy(out, value, length + 1);
    return static_cast<uint32_t>(length);
}

uint32_t longest_path() noexcept { return PATH_MAX - 1; }

// O_NONBLOCK keeps the open itself from waiting for a FIFO's reader; the file's type is then
// checked before anything is written. The file is opened for reading too, when it may be, so its
// last byte can be looked at.
intptr_t open_append(const char* path, file_end& end, char* reason, uint32_t reason_size) noexcept {
    struct stat before {};
    if (stat(path, &before) == 0 && !can_hold_a_trace(before)) {
        copy_reason(reason, reason_size, kNotAFile);
        return 0;
    }
    constexpr int kFlags = O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(path, O_RDWR | kFlags, 0644);
    if (fd < 0 && errno == EACCES) fd = ::open(path, O_WRONLY | kFlags, 0644);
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
    end = how_it_ends(fd, info);
    return fd + 1;  // 0 stays "no file"
}

bool append(intptr_t file, const char* bytes, uint32_t size, char* reason, uint32_t reason_size) noexcept {
    for (;;) {
        const ssize_t written = ::write(static_cast<int>(file - 1), bytes, size);
        if (written == static_cast<ssize_t>(size)) return true;
        if (written < 0 && errno == EINTR) continue;
        copy_reason(reason, reason_size, written < 0 ? std::strerror(errno) : "only part of a line was written");
        return false;
    }
}

void close_file(intptr_t file) noexcept { ::close(static_cast<int>(file - 1)); }

// One writev: the line goes out whole however long its pieces are.
void report(const char* const* pieces, int count) noexcept {
    constexpr int kMostPieces = 15;
    iovec parts[kMostPieces + 1];
    int used = 0;
    for (int i = 0; i < count && used < kMostPieces; ++i)
        parts[used++] = {const_cast<char*>(pieces[i]), std::strlen(pieces[i])};
    parts[used++] = {const_cast<char*>("\n"), 1};
    const ssize_t ignored = ::writev(STDERR_FILENO, parts, used);  // nothing better to do if stderr fails
    (void)ignored;
}

// ---- Time and who is calling ------------------------------------------------------------------

uint64_t wall_clock_us() noexcept {
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

uint32_t process_id() noexcept {
    uint32_t id = cached_process_id.load(std::memory_order_relaxed);
    if (id == 0) {
        id = static_cast<uint32_t>(getpid());
        cached_process_id.store(id, std::memory_order_relaxed);
    }
    return id;
}

uint32_t thread_id() noexcept {
    if (cached_thread_id == 0) cached_thread_id = static_cast<uint32_t>(syscall(SYS_gettid));
    return cached_thread_id;
}

// Without a key (the system has none left), a thread's run is written at its next line or when
// the trace stops, as before threads' ends were watched: the trace goes on.
bool thread_value_create(void (*thread_ended)() noexcept) noexcept {
    thread_end_callback.store(thread_ended, std::memory_order_release);
    if (!thread_end_key_made.load(std::memory_order_acquire) && pthread_key_create(&thread_end_key, thread_end) == 0)
        thread_end_key_made.store(true, std::memory_order_release);
    return true;
}

// The key goes before the library may be unloaded: its destructor lives in the library.
void thread_value_destroy() noexcept {
    if (thread_end_key_made.exchange(false, std::memory_order_acq_rel)) pthread_key_delete(thread_end_key);
}

void* thread_value() noexcept { return current_value; }
void set_thread_value(void* value) noexcept { current_value = value; }

// Any value but null makes the key's destructor run when the thread ends.
void watch_thread_end() noexcept {
    if (thread_end_key_made.load(std::memory_order_acquire)) pthread_setspecific(thread_end_key, &thread_end_key);
}

void in_fork_child(void (*forget)() noexcept) noexcept { trace_forget.store(forget, std::memory_order_release); }

void back_off(uint32_t attempt) noexcept {
    if (attempt < 4) return;
    if (attempt < 64) {
        sched_yield();
        return;
    }
    timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
}

namespace posix {

void take_across_fork(void (*enter)() noexcept, void (*leave)() noexcept) noexcept {
    state_leave.store(leave, std::memory_order_release);
    state_enter.store(enter, std::memory_order_release);
}

}  // namespace posix

}  // namespace boardlink::platform
