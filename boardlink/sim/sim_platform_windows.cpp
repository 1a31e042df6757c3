#include "sim_platform.h"

#include <windows.h>

#include <atomic>

namespace boardsim::platform {
namespace {

// The state lock is set up on first use, whichever start-up code reaches the board first: the
// flag is constant-initialised, so it is valid before any constructor of the process has run.
// 0: not set up, 1: being set up, 2: ready.
CRITICAL_SECTION state_section;
std::atomic<int> state_ready{0};

CRITICAL_SECTION& state_lock() {
    if (state_ready.load(std::memory_order_acquire) != 2) {
        int expected = 0;
        if (state_ready.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            InitializeCriticalSection(&state_section);
            state_ready.store(2, std::memory_order_release);
        } else {
            while (state_ready.load(std::memory_order_acquire) != 2) SwitchToThread();
        }
    }
    return state_section;
}

uint64_t counter_frequency() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart > 0 ? static_cast<uint64_t>(frequency.QuadPart) : 1;
}

}  // namespace

void state_lock_enter() { EnterCriticalSection(&state_lock()); }
void state_lock_leave() { LeaveCriticalSection(&state_section); }

void state_lock_destroy() {
    if (state_ready.exchange(0, std::memory_order_acq_rel) == 2) DeleteCriticalSection(&state_section);
}

uint64_t monotonic_us() {
    const uint64_t frequency = counter_frequency();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const auto ticks = static_cast<uint64_t>(now.QuadPart);
    // Split the conversion so that ticks x 1e6 cannot overflow.
    return ticks / frequency * 1'000'000 + ticks % frequency * 1'000'000 / frequency;
}

void sleep_ms(uint32_t ms) { Sleep(ms); }

void yield() { SwitchToThread(); }

uint64_t thread_id() { return GetCurrentThreadId(); }

bool environment(const char* name, char* out, std::size_t size) {
    const DWORD length = GetEnvironmentVariableA(name, out, static_cast<DWORD>(size));
    return length != 0 && length < size;
}

}  // namespace boardsim::platform
