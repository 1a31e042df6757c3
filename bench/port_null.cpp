// A port whose driver costs nothing: every call succeeds at once, reads leave the buffer as it is,
// and the buffer address is a fixed block. Measures the library's own time per request.
#include <cstring>

#include "port.h"
#include "port_null.h"
#include "request_lock.h"

namespace nullport {

unsigned char shared_buffer[kSharedBufferSize];

}  // namespace nullport

namespace boardlink {
namespace {

intptr_t open_device(const char*) { return 0x100; }

bool device_control(intptr_t, uint32_t code, const void*, uint32_t, void* out, uint32_t out_size) {
    if (code == 0x222094 && out_size >= sizeof(void*)) {
        void* address = nullport::shared_buffer;
        std::memcpy(out, &address, sizeof address);
    }
    return true;
}

int32_t close_device(intptr_t) { return 1; }
void pause_ms(uint32_t) {}
// Each look at the clock is a millisecond later, so waits on a board that answers nothing end.
uint32_t now_ms() {
    static uint32_t clock = 0;
    return ++clock;
}

}  // namespace

const board_port active_port = {
    .open_device = open_device,
    .device_control = device_control,
    .close_device = close_device,
    .pause_ms = pause_ms,
    .now_ms = now_ms,
    .lock = request_lock_enter,
    .unlock = request_lock_leave,
};

}  // namespace boardlink
