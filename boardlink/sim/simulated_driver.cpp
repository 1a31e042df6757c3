// The board's driver in every simulated build: the library's device operations go to the virtual
// board in process memory (board_driver.cpp), whose clock is the board's time.
#include "board_driver.h"
#include "platform.h"

namespace boardlink::platform {

intptr_t open_device(const char* path) noexcept { return boardsim::core::open(path); }

bool device_control(intptr_t handle, uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                    uint32_t& returned) noexcept {
    return boardsim::core::control(handle, code, in, in_size, out, out_size, returned);
}

int32_t close_device(intptr_t handle) noexcept { return boardsim::core::close(handle); }

void pause_ms(uint32_t ms) noexcept { boardsim::core::pause(ms); }

uint32_t now_ms() noexcept { return boardsim::core::now_ms(); }

}  // namespace boardlink::platform
