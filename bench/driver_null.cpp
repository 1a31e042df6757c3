// A driver that costs nothing: every call succeeds at once, reads leave the buffer as it is, and
// the buffer address is a fixed block. Measures the library's own time per request.
#include <cstring>

#include "driver_null.h"
#include "platform.h"

namespace nullport {

unsigned char shared_buffer[kSharedBufferSize];

}  // namespace nullport

namespace boardlink::platform {

intptr_t open_device(const char*, uint32_t&) noexcept { return 0x100; }

driver_result device_control(intptr_t, uint32_t code, const void*, uint32_t, void* out, uint32_t out_size) noexcept {
    if (code == 0x222094 && out_size >= sizeof(void*)) {
        void* address = nullport::shared_buffer;
        std::memcpy(out, &address, sizeof address);
    }
    return {true, out_size, 0};
}

void request_done() noexcept {}
int32_t close_device(intptr_t, uint32_t&) noexcept { return 1; }
bool driver_is_simulated() noexcept { return false; }
std::size_t shared_buffer_room(const void*) noexcept { return SIZE_MAX; }
void pause_ms(uint32_t) noexcept {}
// Each look at the clock is a millisecond later, so waits on a board that answers nothing end.
uint32_t now_ms() noexcept {
    static uint32_t clock = 0;
    return ++clock;
}
uint32_t system_ms() noexcept { return static_cast<uint32_t>(wall_clock_us() / 1000); }
uint64_t board_time_us() noexcept { return wall_clock_us(); }

}  // namespace boardlink::platform
