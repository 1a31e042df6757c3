// The operating system's part of the platform on Windows, straight on kernel32 (the DLLs ship
// without a thread runtime): the request lock, the trace's file, the environment, the clock and who
// is calling. Every function used here is in Windows XP SP3.
#include "platform.h"

#include <windows.h>

#include <cstring>

namespace boardlink::platform {
namespace {

CRITICAL_SECTION request_section;
bool request_section_made = false;

DWORD value_index = TLS_OUT_OF_INDEXES;
DWORD reason_index = TLS_OUT_OF_INDEXES;
DWORD error_index = TLS_OUT_OF_INDEXES;

void copy_reason(char* reason, uint32_t size, const char* text) {
    if (size == 0) return;
    const std::size_t length = std::strlen(text) < size - 1 ? std::strlen(text) : size - 1;
    std::memcpy(reason, text, length);
    reason[length] = '\0';
}

// "Windows error N", written out by hand: no formatting runtime for one message.
void error_number(DWORD error, char* reason, uint32_t size) {
    char text[40] = "Windows error ";
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + error % 10);
        error /= 10;
    } while (error != 0);
    std::size_t at = std::strlen(text);
    while (count > 0) text[at++] = digits[--count];
    text[at] = '\0';
    copy_reason(reason, size, text);
}

// The system's text for an error, without its line break; the number when there is none.
void system_reason(DWORD error, char* reason, uint32_t size) {
    if (size == 0) return;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        reason, size, nullptr);
    if (length == 0) return error_number(error, reason, size);
    for (DWORD i = length; i > 0 && (reason[i - 1] == '\r' || reason[i - 1] == '\n' || reason[i - 1] == ' '); --i)
        reason[i - 1] = '\0';
}

// The last byte of a disk file that is not empty, read at its offset: a session starts on a fresh
// line when an earlier one was cut off in the middle of a line (a full disk).
file_end how_it_ends(HANDLE file, bool readable) {
    if (GetFileType(file) != FILE_TYPE_DISK) return file_end::line_end;
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return file_end::line_end;
    const uint64_t size = (uint64_t{high} << 32) | low;
    if (size == 0) return file_end::empty;
    if (!readable) return file_end::line_end;
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(size - 1);
    at.OffsetHigh = static_cast<DWORD>((size - 1) >> 32);
    char last = '\n';
    DWORD read = 0;
    if (!ReadFile(file, &last, 1, &read, &at) || read != 1) return file_end::line_end;
    return last == '\n' ? file_end::line_end : file_end::torn;
}

}  // namespace

// ---- The request lock -------------------------------------------------------------------------

// The spin count is 0: a request holds the lock only for one driver call, which waits on the
// device, so spinning would only burn the waiting thread's time.
bool request_lock_create() noexcept {
    request_section_made = InitializeCriticalSectionAndSpinCount(&request_section, 0) != FALSE;
    return request_section_made;
}

void request_lock_destroy() noexcept {
    if (request_section_made) DeleteCriticalSection(&request_section);
    request_section_made = false;
}

void request_lock_enter() noexcept { EnterCriticalSection(&request_section); }

void request_lock_leave() noexcept { LeaveCriticalSection(&request_section); }

// A critical section records the id of the thread that owns it (winnt.h's OwningThread).
bool request_lock_held_by_caller() noexcept {
    return request_section.OwningThread == reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
}

// ---- Why the last export failed ----------------------------------------------------------------

// Two indexes, so a 32-bit DLL keeps a whole error code beside the reason. A thread that never
// failed reads 0 from both.
bool failure_store_create() noexcept {
    reason_index = TlsAlloc();
    error_index = TlsAlloc();
    if (reason_index != TLS_OUT_OF_INDEXES && error_index != TLS_OUT_OF_INDEXES) return true;
    failure_store_destroy();
    return false;
}

void failure_store_destroy() noexcept {
    if (reason_index != TLS_OUT_OF_INDEXES) TlsFree(reason_index);
    if (error_index != TLS_OUT_OF_INDEXES) TlsFree(error_index);
    reason_index = error_index = TLS_OUT_OF_INDEXES;
}

void set_failure(uint32_t reason, uint32_t system_error) noexcept {
    TlsSetValue(reason_index, reinterpret_cast<void*>(static_cast<uintptr_t>(reason)));
    TlsSetValue(error_index, reinterpret_cast<void*>(static_cast<uintptr_t>(system_error)));
}

// The reason alone says there is no failure; the error index is then not looked at.
void clear_failure() noexcept {
    if (TlsGetValue(reason_index) != nullptr) TlsSetValue(reason_index, nullptr);
}

uint32_t failure(uint32_t& system_error) noexcept {
    const auto reason = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(TlsGetValue(reason_index)));
    system_error = reason != 0 ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(TlsGetValue(error_index))) : 0;
    return reason;
}

// ---- The environment, files and the user ------------------------------------------------------

uint32_t environment(const char* name, char* out, uint32_t size) noexcept {
    char probe[1];
    const DWORD length = size == 0 ? GetEnvironmentVariableA(name, probe, 0) : GetEnvironmentVariableA(name, out, size);
    // Too small a buffer gives the size needed with its NUL; a copy gives the length without it.
    if (length >= size) return length == 0 ? 0 : length - 1;
    return length;
}

uint32_t longest_path() noexcept { return MAX_PATH - 1; }

// Appending data only (FILE_APPEND_DATA without FILE_WRITE_DATA) makes every WriteFile land at the
// file's end as one piece, across threads and processes; reading, where allowed, lets the file's
// last byte be looked at. Shared for reading, writing and deleting, so a viewer or a second host
// can have the file open too.
intptr_t open_append(const char* path, file_end& end, char* reason, uint32_t reason_size) noexcept {
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    bool readable = true;
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA | FILE_READ_DATA, kShare, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        readable = false;
        file = CreateFileA(path, FILE_APPEND_DATA, kShare, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
        system_reason(GetLastError(), reason, reason_size);
        return 0;
    }
    const DWORD type = GetFileType(file);
    if (type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR) {
        copy_reason(reason, reason_size, "not a regular file (a pipe could block the host)");
        CloseHandle(file);
        return 0;
    }
    end = how_it_ends(file, readable);
    return reinterpret_cast<intptr_t>(file);
}

bool append(intptr_t file, const char* bytes, uint32_t size, char* reason, uint32_t reason_size) noexcept {
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(file), bytes, size, &written, nullptr)) {
        system_reason(GetLastError(), reason, reason_size);
        return false;
    }
    if (written != size) {
        copy_reason(reason, reason_size, "only part of a line was written");
        return false;
    }
    return true;
}

void close_file(intptr_t file) noexcept { CloseHandle(reinterpret_cast<HANDLE>(file)); }

// Every report is shorter than the buffer (a path the ANSI calls take is under MAX_PATH bytes), so
// it goes out as one line to both places; one that is not still goes to stderr whole, in pieces.
void report(const char* const* pieces, int count) noexcept {
    char line[1024];
    std::size_t length = 0;
    bool whole = true;
    for (int i = 0; i < count && whole; ++i) {
        const std::size_t piece = std::strlen(pieces[i]);
        if (length + piece > sizeof line - 3) {
            whole = false;
            break;
        }
        std::memcpy(line + length, pieces[i], piece);
        length += piece;
    }
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    const bool to_stderr = error != nullptr && error != INVALID_HANDLE_VALUE;
    DWORD written = 0;
    if (whole) {
        std::memcpy(line + length, "\r\n", 3);
        OutputDebugStringA(line);
        if (to_stderr) WriteFile(error, line, static_cast<DWORD>(length + 2), &written, nullptr);
        return;
    }
    for (int i = 0; i < count; ++i) {
        OutputDebugStringA(pieces[i]);
        if (to_stderr) WriteFile(error, pieces[i], static_cast<DWORD>(std::strlen(pieces[i])), &written, nullptr);
    }
    OutputDebugStringA("\r\n");
    if (to_stderr) WriteFile(error, "\r\n", 2, &written, nullptr);
}

// ---- Time and who is calling ------------------------------------------------------------------

// FILETIME counts 100 ns since 1601-01-01; 11644473600 s lie between that and 1970-01-01.
uint64_t wall_clock_us() noexcept {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    return ticks / 10 - 11'644'473'600ull * 1'000'000;
}

uint32_t process_id() noexcept { return GetCurrentProcessId(); }

uint32_t thread_id() noexcept { return GetCurrentThreadId(); }

// A thread's end reaches the trace through the DLL's entry point (DLL_THREAD_DETACH), which tells
// it of every thread; a program that links the library statically has its runs written when the
// trace stops at its exit.
bool thread_value_create(void (*)() noexcept) noexcept {
    value_index = TlsAlloc();
    return value_index != TLS_OUT_OF_INDEXES;
}

void thread_value_destroy() noexcept {
    if (value_index != TLS_OUT_OF_INDEXES) TlsFree(value_index);
    value_index = TLS_OUT_OF_INDEXES;
}

void* thread_value() noexcept { return TlsGetValue(value_index); }

void set_thread_value(void* value) noexcept { TlsSetValue(value_index, value); }

void watch_thread_end() noexcept {}

void in_fork_child(void (*)() noexcept) noexcept {}

// Sleep(0) gives the rest of the time slice to a thread that is ready to run; Sleep(1) waits for
// the next tick, so that a holder of lower priority runs too.
void back_off(uint32_t attempt) noexcept {
    if (attempt < 4) return;
    Sleep(attempt < 64 ? 0 : 1);
}

}  // namespace boardlink::platform
