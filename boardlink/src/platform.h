// Everything the library needs from where it runs, named in one place. The core (every export and
// every byte encoding) calls nothing else outside itself; each operation below is defined by the
// files the build links, chosen by the build and never by #ifdefs in the core:
//
//   the board's driver     platform/windows/driver.cpp     kernel32 and the EZ-USB driver (the DLL
//                                                           users receive)
//                          sim/simulated_driver.cpp        the simulated board in process memory
//                                                           (the simulator, the tests)
//                          bench/driver_null.cpp           a driver that costs nothing (benchmarks)
//   the operating system   platform/windows/system.cpp     every Windows build
//                          platform/posix/system.cpp       every other build
//   the simulated board's  platform/windows/simulator.cpp  simulator builds only
//   own needs              platform/posix/simulator.cpp
//
// Every operation is safe to call from any thread unless it says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace boardlink::platform {

// ---- The board's driver -----------------------------------------------------------------------

// Opens the device at `path` (a Win32 device path such as "\\.\EZUSB-0") for synchronous I/O.
// Returns a nonzero handle, or 0 when the device cannot be opened, with the system's error code in
// `error`. The caller owns the handle and gives it back through close_device.
intptr_t open_device(const char* path, uint32_t& error) noexcept;

// What one device-control call came to: whether the driver completed it, the count of bytes the
// driver reports it placed in the output buffer (a read's answer; never more than the buffer), and
// when it did not complete, the system's error code (a Windows error code; the simulated board
// gives the one a real driver would).
struct driver_result {
    bool done = false;
    uint32_t returned = 0;
    uint32_t error = 0;
};

// One synchronous device-control call with control code `code` on `handle`. The driver reads
// `in_size` bytes at `in` and reads or fills `out_size` bytes at `out` (for the vendor request
// code the data buffer is always the output buffer, in both directions). Both buffers are the
// caller's and are not kept past the call; either may be null when its size is 0. The library's
// own logic never looks at the count of bytes returned; the trace shows it.
driver_result device_control(intptr_t handle, uint32_t code, const void* in, uint32_t in_size, void* out,
                             uint32_t out_size) noexcept;

// Called after each control request, once the request lock is left and before the export goes on:
// a driver that has something to tell about the request (the simulated board's host checks) says it
// here, where no other thread waits on the writing. The board's driver has nothing to tell.
void request_done() noexcept;

// Closes a handle from open_device. Returns nonzero when the handle was closed, else 0 with the
// system's error code in `error`.
int32_t close_device(intptr_t handle, uint32_t& error) noexcept;

// Whether the driver is the simulated board rather than the board's own.
bool driver_is_simulated() noexcept;

// How many bytes of the shared transfer buffer lie from `address` to its end, when the driver says:
// the simulated board does; the EZ-USB driver never does, so SIZE_MAX.
std::size_t shared_buffer_room(const void* address) noexcept;

// Blocks the calling thread for `ms` milliseconds of the board's time.
void pause_ms(uint32_t ms) noexcept;

// A millisecond tick of the board's time for the limits of waits: its origin is arbitrary and it
// wraps at 2^32 (every 49.7 days), so only the unsigned difference of two ticks means anything.
uint32_t now_ms() noexcept;

// The same tick on the system's steady clock, whatever the board's time does. A wait's limit holds
// on both: on the board they are one clock, but the simulated board's virtual clock runs as fast
// as the host's requests go and stands still when they take no time.
uint32_t system_ms() noexcept;

// Microseconds of the board's time with an arbitrary origin, for how long a traced export took:
// on the board, the system's clock (the one the trace's times are read from); on the simulated
// board, its own clock, so a wait shows the board time it took. Differences of two readings can
// come out negative when the system's clock is set back: the trace takes those as 0.
uint64_t board_time_us() noexcept;

// ---- The request lock -------------------------------------------------------------------------

// One process-wide mutual exclusion, never recursive, held around the driver call of each single
// control request. A Windows critical section needs setting up before the first request and, when
// a host frees the DLL, deleting: the DLL's entry point calls create and destroy, and programs that
// link the library statically create it during start-up. create returns false when the system
// cannot set the lock up.
bool request_lock_create() noexcept;
void request_lock_destroy() noexcept;
void request_lock_enter() noexcept;
void request_lock_leave() noexcept;
// Whether the calling thread holds the request lock (the simulated board and the tests check that
// every request runs under it, and that nothing slow does).
bool request_lock_held_by_caller() noexcept;

// ---- Why the last export on the calling thread failed ----------------------------------------

// Written only on the way out of an export that returns 0 (or a handle or address of 0): set_failure
// for a failure (reason and system error), clear_failure for a 0 that is no failure, which writes
// only when the store holds a failure (a clear status bit after another, or after a success, only
// reads it). An export that succeeds never touches it. A Windows DLL keeps it in two thread-local
// indexes, made and freed with the request lock (a write is a TlsSetValue each, a read a
// TlsGetValue); elsewhere it is thread-local storage of the C++ kind. failure gives the error as 0
// when the reason is BOARDLINK_FAILURE_NONE.
bool failure_store_create() noexcept;
void failure_store_destroy() noexcept;
void set_failure(uint32_t reason, uint32_t system_error) noexcept;
void clear_failure() noexcept;
uint32_t failure(uint32_t& system_error) noexcept;

// ---- The environment, files and the user ------------------------------------------------------

// The length of the environment variable `name` (without its NUL), 0 when it is unset or empty.
// The value is copied into `out`, NUL-terminated, only when it fits (the length is below `size`).
uint32_t environment(const char* name, char* out, uint32_t size) noexcept;

// The longest path, in bytes, that the file calls of this platform take (Windows: MAX_PATH - 1 for
// the ANSI calls; elsewhere PATH_MAX - 1). A longer path is refused with that reason.
uint32_t longest_path() noexcept;

// How a file opened for appending ends.
enum class file_end { empty, line_end, torn };

// Opens `path` for appending, creating it when missing. Only a regular file or a character device
// (a console, /dev/null) is taken: a FIFO, socket or folder could block the caller's thread or
// cannot hold a trace, so it is refused without blocking. Returns a nonzero file and how it ends
// (a character device counts as ending a line), or 0 with a reason in `reason`.
intptr_t open_append(const char* path, file_end& end, char* reason, uint32_t reason_size) noexcept;

// Appends `size` bytes at the end of the file in one write, so that lines written by other threads
// and processes never split them. False, with a reason, when not all were written.
bool append(intptr_t file, const char* bytes, uint32_t size, char* reason, uint32_t reason_size) noexcept;

void close_file(intptr_t file) noexcept;

// Tells the user: the pieces as one whole line on stderr and, on Windows, in the debugger's output.
void report(const char* const* pieces, int count) noexcept;

// ---- Time and who is calling ------------------------------------------------------------------

// Microseconds since 1970-01-01 00:00 UTC.
uint64_t wall_clock_us() noexcept;

uint32_t process_id() noexcept;
uint32_t thread_id() noexcept;

// One pointer per thread, for the export being traced on that thread. thread_value_create is
// called before the first use and thread_value_destroy after the last (before the library may be
// unloaded). Natively, `thread_ended` is also called on each thread that called watch_thread_end()
// when that thread ends, while its thread-local storage is still there (a key's destructor). A
// Windows DLL hears of every thread's end at its entry point, which tells the trace itself: there
// watch_thread_end() does nothing.
bool thread_value_create(void (*thread_ended)() noexcept) noexcept;
void thread_value_destroy() noexcept;
void* thread_value() noexcept;
void set_thread_value(void* value) noexcept;
void watch_thread_end() noexcept;

// A child of fork() has only the thread that called fork: whatever the parent's other threads held
// at that moment would stay held in it for ever. Natively every fork therefore waits for the
// request lock (and in the simulator for the board's state lock, in the order requests take them)
// and the child gets them free; `forget` runs in the child before fork returns there, for what the
// trace's own tables hold. A Windows process has no fork: there nothing happens.
void in_fork_child(void (*forget)() noexcept) noexcept;

// For a thread that waits for something another thread holds for a few instructions: called with
// the number of tries so far, it returns at once for the first few, then lets other threads run,
// and after many sleeps a millisecond, so that a holder stopped on a busy core gets it back.
void back_off(uint32_t attempt) noexcept;

// ---- What the simulated board needs (simulator builds only) -----------------------------------

// The one lock around the simulated board's state. Ready from start-up; state_lock_destroy() is
// called only when a host frees the simulator DLL.
void state_lock_enter() noexcept;
void state_lock_leave() noexcept;
void state_lock_destroy() noexcept;

struct state_guard {
    state_guard() noexcept { state_lock_enter(); }
    ~state_guard() { state_lock_leave(); }
    state_guard(const state_guard&) = delete;
    state_guard& operator=(const state_guard&) = delete;
};

// Microseconds on a monotonic clock with an arbitrary origin.
uint64_t monotonic_us() noexcept;

// Blocks the calling thread for `ms` milliseconds of real time.
void sleep_ms(uint32_t ms) noexcept;

// Lets another thread run, so that a window in which two threads could meet really opens.
void yield() noexcept;

// The system's device that takes every byte and keeps none ("/dev/null", "NUL"): the trace the
// simulated board's host checks run with when no trace file is named.
const char* null_device() noexcept;

// Reads a whole regular file of at most `most` bytes into a block from malloc, NUL-terminated, and
// sets `size`. Anything else (a folder, a FIFO, a device, a larger file) is refused without
// blocking and without reading it: null, with a reason. The caller frees the block.
char* read_small_file(const char* path, uint32_t most, uint32_t& size, char* reason, uint32_t reason_size) noexcept;

// A regular file read a piece at a time (a replay's recording, which may be large). open_to_read
// refuses anything else without blocking: 0, with a reason. read_piece gives the count read, 0 at
// the end, or -1 with a reason.
intptr_t open_to_read(const char* path, char* reason, uint32_t reason_size) noexcept;
int64_t read_piece(intptr_t file, char* out, uint32_t size, char* reason, uint32_t reason_size) noexcept;
void close_read(intptr_t file) noexcept;

}  // namespace boardlink::platform
