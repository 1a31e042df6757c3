// What the simulated board needs of the platform: a lock for its state, a clock, a pause, a yield
// and the calling thread's identity. Windows builds use kernel32 directly (the simulator DLL
// ships without a thread runtime); other builds use the C++ library.
#pragma once

#include <cstdint>

namespace boardsim::platform {

// The one lock around the board's state. Ready from start-up; state_lock_destroy() is called
// only when a host frees the simulator DLL.
void state_lock_enter();
void state_lock_leave();
void state_lock_destroy();

struct state_guard {
    state_guard() { state_lock_enter(); }
    ~state_guard() { state_lock_leave(); }
    state_guard(const state_guard&) = delete;
    state_guard& operator=(const state_guard&) = delete;
};

// Microseconds on a monotonic clock with an arbitrary origin.
uint64_t monotonic_us();

void sleep_ms(uint32_t ms);

// Lets another thread run, so that a window in which two threads could meet really opens.
void yield();

// A number that tells the calling thread from every other running thread; never 0.
uint64_t thread_id();

// Copies the environment variable `name` into `out` (NUL-terminated) and returns true when it is
// set, not empty and fits.
bool environment(const char* name, char* out, std::size_t size);

}  // namespace boardsim::platform
