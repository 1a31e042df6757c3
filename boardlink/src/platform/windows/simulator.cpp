// What the simulated board needs of Windows, straight on kernel32 (the simulator DLL ships without a
// thread runtime): a lock for its state, a monotonic clock, a real pause and a yield.
#include "platform.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace boardlink::platform {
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

void state_lock_enter() noexcept { EnterCriticalSection(&state_lock()); }
void state_lock_leave() noexcept { LeaveCriticalSection(&state_section); }

void state_lock_destroy() noexcept {
    if (state_ready.exchange(0, std::memory_order_acq_rel) == 2) DeleteCriticalSection(&state_section);
}

uint64_t monotonic_us() noexcept {
    const uint64_t frequency = counter_frequency();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const auto ticks = static_cast<uint64_t>(now.QuadPart);
    // Split the conversion so that ticks x 1e6 cannot overflow.
    return ticks / frequency * 1'000'000 + ticks % frequency * 1'000'000 / frequency;
}

void sleep_ms(uint32_t ms) noexcept { Sleep(ms); }

void yield() noexcept { SwitchToThread(); }

const char* null_device() noexcept { return "NUL"; }

namespace {

void copy_reason(char* reason, uint32_t size, const char* text) {
    if (size == 0) return;
    const std::size_t length = std::strlen(text) < size - 1 ? std::strlen(text) : size - 1;
    std::memcpy(reason, text, length);
    reason[length] = '\0';
}

}  // namespace

// Only a disk file is read: a pipe or a device could block the host.
char* read_small_file(const char* path, uint32_t most, uint32_t& size, char* reason, uint32_t reason_size) noexcept {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        copy_reason(reason, reason_size, GetLastError() == ERROR_ACCESS_DENIED ? "access is denied (a folder?)"
                                                                                : "it cannot be opened");
        return nullptr;
    }
    char* text = nullptr;
    DWORD high = 0;
    const DWORD low = GetFileType(file) == FILE_TYPE_DISK ? GetFileSize(file, &high) : INVALID_FILE_SIZE;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        copy_reason(reason, reason_size, "not a regular file");
    } else if (high != 0 || low > most) {
        copy_reason(reason, reason_size, "too large for a setting file");
    } else if ((text = static_cast<char*>(std::malloc(std::size_t{low} + 1))) == nullptr) {
        copy_reason(reason, reason_size, "out of memory");
    } else {
        DWORD read = 0;
        if (low != 0 && !ReadFile(file, text, low, &read, nullptr)) {
            copy_reason(reason, reason_size, "it cannot be read");
            std::free(text);
            text = nullptr;
        } else {
            text[read] = '\0';
            size = read;
        }
    }
    CloseHandle(file);
    return text;
}

intptr_t open_to_read(const char* path, char* reason, uint32_t reason_size) noexcept {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        copy_reason(reason, reason_size, GetLastError() == ERROR_ACCESS_DENIED ? "access is denied (a folder?)"
                                                                                : "it cannot be opened");
        return 0;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        copy_reason(reason, reason_size, "not a regular file");
        CloseHandle(file);
        return 0;
    }
    return reinterpret_cast<intptr_t>(file);
}

int64_t read_piece(intptr_t file, char* out, uint32_t size, char* reason, uint32_t reason_size) noexcept {
    DWORD read = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file), out, size, &read, nullptr)) {
        copy_reason(reason, reason_size, "it cannot be read");
        return -1;
    }
    return read;
}

void close_read(intptr_t file) noexcept { CloseHandle(reinterpret_cast<HANDLE>(file)); }

}  // namespace boardlink::platform
