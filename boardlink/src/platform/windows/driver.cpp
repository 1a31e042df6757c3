// The board's driver on Windows: a thin mapping onto kernel32 and the EZ-USB driver, for the DLL
// users receive. Nothing else in the library talks to the device.
#include "platform.h"

#include <windows.h>

namespace boardlink::platform {

// Write access and write sharing, an existing device only, and no FILE_FLAG_OVERLAPPED, so every
// DeviceIoControl on the handle is synchronous.
intptr_t open_device(const char* path, uint32_t& error) noexcept {
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        error = GetLastError();
        return 0;
    }
    return reinterpret_cast<intptr_t>(handle);
}

// Without an OVERLAPPED structure DeviceIoControl requires a bytes-returned variable. The library
// itself never looks at the count, since the board's transfers carry their own lengths; the trace
// shows it, so a short read is seen as short. The error is asked for at once, before any other
// call of this thread can change it.
driver_result device_control(intptr_t handle, uint32_t code, const void* in, uint32_t in_size, void* out,
                             uint32_t out_size) noexcept {
    DWORD count = 0;
    driver_result result;
    result.done = DeviceIoControl(reinterpret_cast<HANDLE>(handle), code, const_cast<void*>(in), in_size, out,
                                  out_size, &count, nullptr) != FALSE;
    if (!result.done) result.error = GetLastError();
    result.returned = count < out_size ? count : out_size;
    return result;
}

void request_done() noexcept {}

int32_t close_device(intptr_t handle, uint32_t& error) noexcept {
    if (CloseHandle(reinterpret_cast<HANDLE>(handle)) != FALSE) return 1;
    error = GetLastError();
    return 0;
}

bool driver_is_simulated() noexcept { return false; }

std::size_t shared_buffer_room(const void*) noexcept { return SIZE_MAX; }

void pause_ms(uint32_t ms) noexcept { Sleep(ms); }

// GetTickCount rather than GetTickCount64, which Windows XP lacks; the tick's wrap is harmless
// because waits look only at differences.
uint32_t now_ms() noexcept { return GetTickCount(); }

uint32_t system_ms() noexcept { return GetTickCount(); }

uint64_t board_time_us() noexcept { return wall_clock_us(); }

}  // namespace boardlink::platform
