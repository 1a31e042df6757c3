/*
 * Provides the simulated board's platform needs from the C++ standard library: one std::mutex
 * guards the board's state, steady_clock gives monotonic microseconds, and std::this_thread gives
 * sleeps, yields and a per-thread address as identity. The environment is read with getenv.
 */
#include "sim_platform.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace boardsim::platform {
namespace {

// Constant-initialised, so it can be locked from any start-up code before constructors run, and
// nothing has to be freed by hand, which leaves state_lock_destroy empty.
constinit std::mutex state_mutex;

}  // namespace

void state_lock_enter() { state_mutex.lock(); }
void state_lock_leave() { state_mutex.unlock(); }
void state_lock_destroy() {}

uint64_t monotonic_us() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void yield() { std::this_thread::yield(); }

uint64_t thread_id() {
    // The address of a thread-local object differs between running threads and is never null.
    static thread_local char marker;
    return reinterpret_cast<uintptr_t>(&marker);
}

bool environment(const char* name, char* out, std::size_t size) {
    const char* value = std::getenv(name);
    // A value that does not fit with its NUL, such as a 10-byte value with a size of 10, is
    // refused.
    if (value == nullptr || *value == '\0' || std::strlen(value) >= size) return false;
    std::memcpy(out, value, std::strlen(value) + 1);
    return true;
}

}  // namespace boardsim::platform
