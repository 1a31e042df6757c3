/*
 * Windows version of the trace's host services: environment lookup, an append-only trace file,
 * reports to the debugger and stderr, the wall clock in Unix microseconds, process and thread ids,
 * and one pointer per thread kept in a TLS slot. A file is its HANDLE cast to intptr_t, and
 * open_append returns 0 when it fails. Failures are written as text into the caller's reason
 * buffer, either the system's own message or "Windows error N". thread_value and set_thread_value
 * use value_index, so thread_value_create must run before them.
 */
#include "host.h"

#include <windows.h>

#include <cstring>

namespace boardlink::host {
namespace {

// Starts as TLS_OUT_OF_INDEXES so that thread_value_destroy frees nothing unless a create
// succeeded.
DWORD value_index = TLS_OUT_OF_INDEXES;

void copy_reason(char* reason, uint32_t size, const char* text) {
    if (size == 0) return;
    // Keeps one byte for the NUL: with size 8, a 20-character text is cut to 7 characters.
    const std::size_t length = std::strlen(text) < size - 1 ? std::strlen(text) : size - 1;
    std::memcpy(reason, text, length);
    reason[length] = '\0';
}

// The system's text for an error, without its line break; the number when there is none.
void system_reason(DWORD error, char* reason, uint32_t size) {
    if (size == 0) return;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        reason, size, nullptr);
    if (length == 0) {
        // "Windows error N", written out by hand: no formatting runtime for one message.
        char text[40] = "Windows error ";
        // A DWORD has at most 10 decimal digits, and "Windows error " plus 10 digits plus the NUL
        // is 25 bytes, so text[40] cannot overflow.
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
        return;
    }
    // Removes the CR, LF and spaces at the end of the system's message so that it fits inside a
    // single trace line.
    for (DWORD i = length; i > 0 && (reason[i - 1] == '\r' || reason[i - 1] == '\n' || reason[i - 1] == ' '); --i)
        reason[i - 1] = '\0';
}


}  // namespace

bool environment(const char* name, char* out, uint32_t size) {
    const DWORD length = GetEnvironmentVariableA(name, out, size);
    // A zero result covers a variable that is not set. When the value does not fit, the call
    // returns the size it needs including the NUL, which is at least `size`.
    return length != 0 && length < size;
}

// Appending data only (FILE_APPEND_DATA without FILE_WRITE_DATA) makes every WriteFile land at
// the file's end as one piece, across threads and processes. Shared for reading, writing and
// deleting, so a viewer or a second host can have the file open too.
intptr_t open_append(const char* path, char* reason, uint32_t reason_size) {
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        system_reason(GetLastError(), reason, reason_size);
        return 0;
    }
    const DWORD type = GetFileType(file);
    // Pipes, and anything of unknown type, are refused. Disk files and consoles are accepted.
    if (type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR) {
        copy_reason(reason, reason_size, "not a regular file (a pipe could block the host)");
        CloseHandle(file);
        return 0;
    }
    return reinterpret_cast<intptr_t>(file);
}

bool is_empty(intptr_t file) {
    DWORD high = 0;
    const DWORD low = GetFileSize(reinterpret_cast<HANDLE>(file), &high);
    // If the call fails, low is INVALID_FILE_SIZE, so the file counts as not empty.
    return low == 0 && high == 0;
}

bool append(intptr_t file, const char* bytes, uint32_t size, char* reason, uint32_t reason_size) {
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

void close(intptr_t file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

void report(const char* message) {
    char line[1024];
    // Keeps 3 bytes for CR, LF and NUL, so a longer message is cut to 1021 characters.
    const std::size_t length = std::strlen(message) < sizeof line - 3 ? std::strlen(message) : sizeof line - 3;
    std::memcpy(line, message, length);
    line[length] = '\r';
    line[length + 1] = '\n';
    line[length + 2] = '\0';
    OutputDebugStringA(line);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        // Writes the line without its NUL. A failed write to stderr is ignored.
        WriteFile(error, line, static_cast<DWORD>(length + 2), &written, nullptr);
    }
}

// FILETIME counts 100 ns since 1601-01-01; 11644473600 s lie between that and 1970-01-01.
uint64_t wall_clock_us() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    // Divides by 10 to turn 100 ns ticks into microseconds, then subtracts the 1601-to-1970 gap,
    // also in microseconds.
    return ticks / 10 - 11'644'473'600ull * 1'000'000;
}

uint32_t process_id() { return GetCurrentProcessId(); }

uint32_t thread_id() { return GetCurrentThreadId(); }

bool thread_value_create() {
    value_index = TlsAlloc();
    return value_index != TLS_OUT_OF_INDEXES;
}

void thread_value_destroy() {
    if (value_index != TLS_OUT_OF_INDEXES) TlsFree(value_index);
    value_index = TLS_OUT_OF_INDEXES;
}

void* thread_value() { return TlsGetValue(value_index); }

void set_thread_value(void* value) { TlsSetValue(value_index, value); }

}  // namespace boardlink::host
