// The board's driver in every simulated build: the library's device operations go to the virtual
// board in process memory (board_driver.cpp), whose clock is the board's time.
#include "board_driver.h"
#include "platform.h"
#include "replay.h"

namespace boardlink::platform {

// A replay's departure goes into the trace from here, where no request lock is held (replay.h).
intptr_t open_device(const char* path, uint32_t& error) noexcept {
    const intptr_t handle = boardsim::core::open(path, error);
    boardsim::replay::tell_trace();
    return handle;
}

driver_result device_control(intptr_t handle, uint32_t code, const void* in, uint32_t in_size, void* out,
                             uint32_t out_size) noexcept {
    driver_result result;
    result.done = boardsim::core::control(handle, code, in, in_size, out, out_size, result.returned, result.error);
    boardsim::replay::tell_trace();
    return result;
}

// What the host checks found in the request is said now, before the export goes on: a program that
// ends at once after it (by _exit, or a crash) has it said all the same.
void request_done() noexcept { boardsim::core::say_host_checks(); }

int32_t close_device(intptr_t handle, uint32_t& error) noexcept {
    const int32_t closed = boardsim::core::close(handle, error);
    boardsim::replay::tell_trace();
    return closed;
}

bool driver_is_simulated() noexcept { return true; }

std::size_t shared_buffer_room(const void* address) noexcept { return boardsim::core::buffer_room(address); }

void pause_ms(uint32_t ms) noexcept {
    boardsim::replay::tell_trace();
    boardsim::core::pause(ms);
}

uint32_t now_ms() noexcept { return boardsim::core::now_ms(); }

// The steady clock's microseconds, in milliseconds wrapping at 2^32 as a tick does.
uint32_t system_ms() noexcept { return static_cast<uint32_t>(monotonic_us() / 1000); }

uint64_t board_time_us() noexcept { return boardsim::core::now_us(); }

}  // namespace boardlink::platform
