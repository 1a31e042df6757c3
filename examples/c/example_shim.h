/* What the examples share: a portable sleep and thread (CreateThread and Sleep on Windows,
 * pthreads and nanosleep elsewhere), the failure reasons as text, and opening the board.
 * Include it first: it asks for the POSIX functions before any system header is read. */
#ifndef BOARDLINK_EXAMPLE_SHIM_H
#define BOARDLINK_EXAMPLE_SHIM_H

#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#  define _POSIX_C_SOURCE 200112L
#endif

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <errno.h>
#  include <time.h>
#  if !defined(BOARDLINK_EXAMPLES_NO_THREADS)
#    include <pthread.h>
#  endif
#endif

#include "boardlink.h"

static inline void example_sleep_ms(unsigned ms) {
#if defined(_WIN32)
    Sleep((DWORD)ms);
#else
    struct timespec left;
    left.tv_sec = (time_t)(ms / 1000u);
    left.tv_nsec = (long)(ms % 1000u) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
#endif
}

#if !defined(BOARDLINK_EXAMPLES_NO_THREADS)
/* One thread running `run(context)`. 32-bit Windows programs under qemu's emulation cannot start
 * threads: build with BOARDLINK_EXAMPLES_NO_THREADS there, and the examples that need one are left
 * out. */
typedef struct example_thread {
    void (*run)(void *context);
    void *context;
#if defined(_WIN32)
    HANDLE handle;
#else
    pthread_t thread;
#endif
} example_thread;

#if defined(_WIN32)
static DWORD WINAPI example_thread_entry(LPVOID parameter) {
    example_thread *thread = (example_thread *)parameter;
    thread->run(thread->context);
    return 0;
}
#else
static inline void *example_thread_entry(void *parameter) {
    example_thread *thread = (example_thread *)parameter;
    thread->run(thread->context);
    return NULL;
}
#endif

/* 1 when the thread started, 0 when it could not. */
static inline int example_thread_start(example_thread *thread, void (*run)(void *), void *context) {
    thread->run = run;
    thread->context = context;
#if defined(_WIN32)
    thread->handle = CreateThread(NULL, 0, example_thread_entry, thread, 0, NULL);
    return thread->handle != NULL;
#else
    return pthread_create(&thread->thread, NULL, example_thread_entry, thread) == 0;
#endif
}

static inline void example_thread_join(example_thread *thread) {
#if defined(_WIN32)
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
#else
    pthread_join(thread->thread, NULL);
#endif
}
#endif

/* boardlink_last_failure()'s reasons, as words. */
static inline const char *example_failure_text(int32_t reason) {
    switch (reason) {
    case BOARDLINK_FAILURE_NONE: return "NONE (the 0 was an answer, not a failure)";
    case BOARDLINK_FAILURE_SLOT_CLOSED: return "SLOT_CLOSED (the slot held 0: nothing was sent)";
    case BOARDLINK_FAILURE_DRIVER_REFUSED: return "DRIVER_REFUSED (the driver refused the call)";
    case BOARDLINK_FAILURE_FIFO_TIME_LIMIT: return "FIFO_TIME_LIMIT (the FIFO did not prepare in time)";
    case BOARDLINK_FAILURE_FIFO_FAILED_READS: return "FIFO_FAILED_READS (the FIFO wait's reads kept failing)";
    case BOARDLINK_FAILURE_CLOSED_DURING_WAIT: return "CLOSED_DURING_WAIT (another thread closed the slot)";
    case BOARDLINK_FAILURE_NO_SHARED_BUFFER: return "NO_SHARED_BUFFER (the driver gave no shared buffer)";
    case BOARDLINK_FAILURE_COPY_TOO_LARGE: return "COPY_TOO_LARGE (the copy is larger than the shared buffer)";
    case BOARDLINK_FAILURE_NO_DEVICE: return "NO_DEVICE (the board's device cannot be opened)";
    case BOARDLINK_FAILURE_BAD_ARGUMENT: return "BAD_ARGUMENT (an argument the library does not send)";
    default: return "an unknown reason (a newer library?)";
    }
}

/* Says why `call` returned 0, asked at once, on this thread; returns the reason. */
static inline int32_t example_report_failure(const char *example, const char *call) {
    uint32_t system_error = 0;
    const int32_t reason = boardlink_last_failure(&system_error);
    printf("%s: %s returned 0: %s, system error %lu\n", example, call, example_failure_text(reason),
           (unsigned long)system_error);
    return reason;
}

/* Opens the board and returns its handle, or 0 after saying why not. The examples move motors and
 * print: on the board's own DLL they run only when BOARDLINK_EXAMPLES_ON_BOARD is set to 1, so
 * that starting one by mistake does not drive a machine. */
static inline intptr_t example_open(const char *example) {
    const int32_t version = boardlink_version();
    const char *on_board = getenv("BOARDLINK_EXAMPLES_ON_BOARD");
    intptr_t handle;
    printf("%s: boardlink %ld.%ld.%ld, %s\n", example, (long)(version >> 16), (long)((version >> 8) & 0xFF),
           (long)(version & 0xFF), boardlink_is_simulator() ? "the simulated board" : "the board's DLL");
    if (!boardlink_is_simulator() && (on_board == NULL || strcmp(on_board, "1") != 0)) {
        printf("%s: this is the board's DLL: set BOARDLINK_EXAMPLES_ON_BOARD=1 to run the example on the machine\n",
               example);
        return 0;
    }
    handle = open_usb_board_seiko();
    if (handle == 0) example_report_failure(example, "open_usb_board_seiko");
    return handle;
}

#endif /* BOARDLINK_EXAMPLE_SHIM_H */
