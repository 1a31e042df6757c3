// What the trace needs of the system the library runs in: the environment, one append-only file
// shared by threads and processes, a way to tell the user, the clock, and who is calling. Like the
// port, exactly one implementation is linked into a build: host_windows.cpp (kernel32, for both
// DLLs and the Windows tests) or host_posix.cpp (the native library and tests). Nothing here runs
// unless BOARDLINK_TRACE is set.
#pragma once

#include <cstdint>

namespace boardlink::host {

// Copies the environment variable `name` into `out` (NUL-terminated) when it is set, not empty and
// shorter than `size`.
bool environment(const char* name, char* out, uint32_t size);

// Opens `path` for appending, creating it when missing. Only a regular file or a character device
// (a console, /dev/null) is taken: a FIFO, socket or folder could block the caller's thread or
// cannot hold a trace, so it is refused without blocking. Returns a nonzero file, or 0 with a
// reason in `reason`.
intptr_t open_append(const char* path, char* reason, uint32_t reason_size);

// True when the file held no bytes when it was opened.
bool is_empty(intptr_t file);

// Appends `size` bytes at the end of the file in one write, so that lines written by other
// threads and processes never split them. False, with a reason, when not all were written.
bool append(intptr_t file, const char* bytes, uint32_t size, char* reason, uint32_t reason_size);

void close(intptr_t file);

// Tells the user: one line on stderr and, on Windows, in the debugger's output.
void report(const char* message);

// Microseconds since 1970-01-01 00:00 UTC.
uint64_t wall_clock_us();

uint32_t process_id();
uint32_t thread_id();

// One pointer per thread, for the export being traced on that thread. thread_value_create is
// called before the first use and thread_value_destroy after the last.
bool thread_value_create();
void thread_value_destroy();
void* thread_value();
void set_thread_value(void* value);

}  // namespace boardlink::host
