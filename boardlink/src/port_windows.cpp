// The Windows port: a thin mapping onto kernel32 and the EZ-USB driver. Nothing else in the
// library talks to the operating system.
#include "port.h"
#include "request_lock.h"

#include <windows.h>

namespace boardlink {
namespace {

// Write access and write sharing, an existing device only, and no FILE_FLAG_OVERLAPPED, so every
// DeviceIoControl on the handle is synchronous.
intptr_t open_device(const char* path) {
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return 0;
    return reinterpret_cast<intptr_t>(handle);
}

// Without an OVERLAPPED structure DeviceIoControl requires a bytes-returned variable; the count
// is never looked at, since the board's transfers carry their own lengths.
bool device_control(intptr_t handle, uint32_t code, const void* in, uint32_t in_size, void* out,
                    uint32_t out_size) {
    DWORD returned = 0;
    return DeviceIoControl(reinterpret_cast<HANDLE>(handle), code, const_cast<void*>(in), in_size, out, out_size,
                           &returned, nullptr) != FALSE;
}

int32_t close_device(intptr_t handle) { return CloseHandle(reinterpret_cast<HANDLE>(handle)) != FALSE ? 1 : 0; }

void pause_ms(uint32_t ms) { Sleep(ms); }

// GetTickCount rather than GetTickCount64, which Windows XP lacks; the tick's wrap is harmless
// because waits look only at differences.
uint32_t now_ms() { return GetTickCount(); }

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
