/*
 * boardlink_checked.h: range-checked calls, a move wait and a print pass over boardlink's exports.
 *
 * Header only, for C99 and C++: every function here is static inline and calls the exports of
 * boardlink.h, so this header adds no export and no ABI of its own, and works with any boardlink
 * 1.1 DLL (the board's or the simulator's).
 *
 * Why. The exports send what the board's registers take and no more: a register number's low 16
 * bits, a value's low byte, the low 16 bits of an image length's multiples, digit triples cut to
 * 8 bits. A value beyond those ranges reaches the board cut, and the board then acts on another
 * value than the host meant (cpu_usb_set_pump1(slot, 256) switches the pump off;
 * cpu_usb_write_register(slot, 0x81, 300) sends 44). The setters here refuse such a value and send
 * nothing; a value they accept goes to the export unchanged and reaches the board intact.
 *
 * Results. Every function returns one of these:
 *   BOARDLINK_CHECKED_DONE (1)            the call was made and succeeded;
 *   BOARDLINK_CHECKED_FAILED (0)          an export returned 0: boardlink_last_failure() on this
 *                                         thread, asked at once, tells why (each function returns
 *                                         right after the export that failed; the print pass also
 *                                         puts the answer in its report). The slot says whether
 *                                         the board was closed;
 *   BOARDLINK_CHECKED_OUT_OF_RANGE (-1)   an argument would not reach the board intact (or is a
 *                                         null pointer the export would use): nothing was sent,
 *                                         the slot is unchanged;
 *   BOARDLINK_CHECKED_CHUNK_TOO_LARGE (-2) a print pass chunk is larger than the shared buffer
 *                                         size the host stated: nothing was sent;
 *   BOARDLINK_CHECKED_TIMED_OUT (-3)      the move wait reached its time limit; both motors were
 *                                         stopped (cpu_usb_motor_stop) and the board is open;
 *   BOARDLINK_CHECKED_CANCELLED (-4)      the cancel was requested: a move wait stopped both
 *                                         motors; a print pass ended before its next chunk, or
 *                                         in the FIFO wait, where the cancel closed the slot
 *                                         (the library ends that wait no other way).
 * Each function's comment says which of these it returns.
 *
 * Cancelling. A boardlink_checked_cancel, set to BOARDLINK_CHECKED_CANCEL_INIT before any thread
 * uses it, is passed to a move wait or a print pass; any other thread calls
 * boardlink_checked_cancel_request() on it. A move wait checks it between polls; a print pass
 * before each chunk and during the FIFO wait. A cancel is for one wait or pass: use a fresh one
 * for the next.
 *
 * Building. On Windows the header includes <windows.h> (Sleep, GetTickCount); elsewhere it needs
 * the POSIX clocks and nanosleep: compile with _POSIX_C_SOURCE=200112L or later (or the compiler's
 * default GNU mode). It needs the atomic operations of GCC, Clang or Visual C++.
 */
#ifndef BOARDLINK_CHECKED_H
#define BOARDLINK_CHECKED_H

#include <stddef.h>
#include <stdint.h>

#include "boardlink.h"

#if defined(_WIN32)
#  if !defined(NOMINMAX)
#    define NOMINMAX
#    define BOARDLINK_CHECKED_SET_NOMINMAX
#  endif
#  include <windows.h>
#  if defined(BOARDLINK_CHECKED_SET_NOMINMAX)
#    undef NOMINMAX
#    undef BOARDLINK_CHECKED_SET_NOMINMAX
#  endif
#else
#  include <errno.h>
#  include <time.h>
#  if !defined(CLOCK_MONOTONIC)
#    error "boardlink_checked.h needs the POSIX clocks: compile with _POSIX_C_SOURCE=200112L (or the default GNU mode)"
#  endif
#endif

#if !(defined(__GNUC__) || defined(__clang__) || defined(_MSC_VER))
#  error "boardlink_checked.h needs the atomic operations of GCC, Clang or Visual C++"
#endif

/* Every function is static inline: it adds no symbol to a program, and one it does not call
 * costs nothing. Casts are C++ casts in C++, so a host's -Wold-style-cast stays quiet. */
#if defined(_MSC_VER) && !defined(__cplusplus)
#  define BOARDLINK_CHECKED_FUNCTION static __inline
#else
#  define BOARDLINK_CHECKED_FUNCTION static inline
#endif
#if defined(__cplusplus)
#  define BOARDLINK_CHECKED_CAST(type, value) static_cast<type>(value)
#else
#  define BOARDLINK_CHECKED_CAST(type, value) ((type)(value))
#endif

/* ---- Results ----------------------------------------------------------------------------- */

#define BOARDLINK_CHECKED_DONE 1
#define BOARDLINK_CHECKED_FAILED 0
#define BOARDLINK_CHECKED_OUT_OF_RANGE (-1)
#define BOARDLINK_CHECKED_CHUNK_TOO_LARGE (-2)
#define BOARDLINK_CHECKED_TIMED_OUT (-3)
#define BOARDLINK_CHECKED_CANCELLED (-4)

/* ---- The ranges that reach the board intact ------------------------------------------------ */

/** A register number, a byte value: the board's registers and bytes are 8-bit. */
#define BOARDLINK_CHECKED_MAX_BYTE 255
/** The image length: its block holds length x 1 ... x 5 in 16 bits each; 5 x 13107 = 65535. */
#define BOARDLINK_CHECKED_MAX_IMAGE_LENGTH 13107
/** A printhead value: one digit triple, three ASCII digits. */
#define BOARDLINK_CHECKED_MAX_DIGITS 999
/** A test register or address parameter number, and a transfer's length: 16-bit fields of the
 *  control request (a control transfer carries at most 65535 bytes). */
#define BOARDLINK_CHECKED_MAX_16_BITS 65535
/** The horizontal speed-up length: a long move sends it as its unit count, of which 16 bits travel. */
#define BOARDLINK_CHECKED_MAX_SPEEDUP_LENGTH 65535
/** cpu_usb_set_time_speed sends 406435 / divisor: a divisor beyond this (either sign) sends 0. */
#define BOARDLINK_CHECKED_TIME_SPEED_DIVIDEND 406435

/* ---- Atomics, clock and sleep (internal) -------------------------------------------------- */

#if defined(__GNUC__) || defined(__clang__)
#  define BOARDLINK_CHECKED_LOAD_(p) __atomic_load_n((p), __ATOMIC_SEQ_CST)
#  define BOARDLINK_CHECKED_STORE_(p, v) __atomic_store_n((p), (v), __ATOMIC_SEQ_CST)
#  define BOARDLINK_CHECKED_SWAP_IF_(p, expected, desired) \
     boardlink_checked_swap_if_((p), (expected), (desired))
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_swap_if_(volatile long *p, long expected, long desired) {
    return __atomic_compare_exchange_n(p, &expected, desired, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) ? 1 : 0;
}
#else
#  include <intrin.h>
#  define BOARDLINK_CHECKED_LOAD_(p) _InterlockedCompareExchange((p), 0, 0)
#  define BOARDLINK_CHECKED_STORE_(p, v) ((void)_InterlockedExchange((p), (v)))
#  define BOARDLINK_CHECKED_SWAP_IF_(p, expected, desired) \
     (_InterlockedCompareExchange((p), (desired), (expected)) == (expected))
#endif

/* Milliseconds of a monotonic clock, wrapping at 2^32: only differences are used. */
BOARDLINK_CHECKED_FUNCTION uint32_t boardlink_checked_now_ms_(void) {
#if defined(_WIN32)
    return BOARDLINK_CHECKED_CAST(uint32_t, GetTickCount());
#else
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    return BOARDLINK_CHECKED_CAST(uint32_t, now.tv_sec) * 1000u + BOARDLINK_CHECKED_CAST(uint32_t, now.tv_nsec / 1000000L);
#endif
}

BOARDLINK_CHECKED_FUNCTION void boardlink_checked_sleep_ms_(uint32_t ms) {
#if defined(_WIN32)
    Sleep(BOARDLINK_CHECKED_CAST(DWORD, ms));
#else
    struct timespec left;
    left.tv_sec = BOARDLINK_CHECKED_CAST(time_t, ms / 1000u);
    left.tv_nsec = BOARDLINK_CHECKED_CAST(long, ms % 1000u) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
#endif
}

/* ---- Cancelling ---------------------------------------------------------------------------- */

/** A cancel request shared by the thread that waits and the thread that cancels. Set it to
 *  BOARDLINK_CHECKED_CANCEL_INIT before either uses it; touch it only through the functions here. */
typedef struct boardlink_checked_cancel {
    volatile long requested; /* 1 once boardlink_checked_cancel_request() ran */
    volatile long fifo_wait; /* 0 none, 1 a print pass is in the FIFO wait, 2 the cancel is closing its
                                slot, 3 the cancel has closed it */
    intptr_t *volatile slot; /* the slot of that FIFO wait */
} boardlink_checked_cancel;

#define BOARDLINK_CHECKED_CANCEL_INIT {0, 0, 0}

/** Requests the cancel, from any thread. A move wait or print pass that uses it ends at its next
 *  check; a print pass inside the FIFO wait has its slot closed (close_usb_board), which is how
 *  the library ends that wait. */
BOARDLINK_CHECKED_FUNCTION void boardlink_checked_cancel_request(boardlink_checked_cancel *cancel) {
    if (cancel == NULL) return;
    BOARDLINK_CHECKED_STORE_(&cancel->requested, 1L);
    if (BOARDLINK_CHECKED_SWAP_IF_(&cancel->fifo_wait, 1L, 2L)) {
        /* The print pass waits for state 3 before it returns, so the host cannot store a new
         * handle in the slot before this close is done. */
        close_usb_board(cancel->slot);
        BOARDLINK_CHECKED_STORE_(&cancel->fifo_wait, 3L);
    }
}

/** 1 once the cancel was requested, else 0. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_cancel_requested(boardlink_checked_cancel *cancel) {
    return cancel != NULL && BOARDLINK_CHECKED_LOAD_(&cancel->requested) != 0 ? 1 : 0;
}

/* ---- Range-checked calls --------------------------------------------------------------------
 * Each returns BOARDLINK_CHECKED_OUT_OF_RANGE, sending nothing, for an argument outside the range
 * given; otherwise the export's own result: BOARDLINK_CHECKED_DONE (1) or BOARDLINK_CHECKED_FAILED
 * (0, boardlink_last_failure() says why; the slot says whether the board was closed). */

BOARDLINK_CHECKED_FUNCTION int boardlink_checked_in_range_(int32_t value, int32_t least, int32_t most) {
    return value >= least && value <= most;
}

BOARDLINK_CHECKED_FUNCTION int boardlink_checked_result_(int32_t result) {
    return result != 0 ? BOARDLINK_CHECKED_DONE : BOARDLINK_CHECKED_FAILED;
}

/** cpu_usb_read_register: `reg` 0..255, `value` not null. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_read_register(intptr_t *slot, int32_t reg, uint8_t *value) {
    if (!boardlink_checked_in_range_(reg, 0, BOARDLINK_CHECKED_MAX_BYTE) || value == NULL)
        return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_read_register(slot, reg, value));
}

/** cpu_usb_write_register: `reg` 0..255, `value` 0..255. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_write_register(intptr_t *slot, int32_t reg, int32_t value) {
    if (!boardlink_checked_in_range_(reg, 0, BOARDLINK_CHECKED_MAX_BYTE) ||
        !boardlink_checked_in_range_(value, 0, BOARDLINK_CHECKED_MAX_BYTE))
        return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_write_register(slot, reg, value));
}

/* The test register and address parameter requests: number and length 0..65535, and a buffer
 * whenever the length is not 0. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_transfer_ok_(int32_t number, int32_t length, const void *buffer) {
    return boardlink_checked_in_range_(number, 0, BOARDLINK_CHECKED_MAX_16_BITS) &&
           boardlink_checked_in_range_(length, 0, BOARDLINK_CHECKED_MAX_16_BITS) &&
           (length == 0 || buffer != NULL);
}

/** cpu_usb_test_read_register: `reg` and `length` 0..65535, `buffer` not null when `length` > 0. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_test_read_register(intptr_t *slot, int32_t reg, int32_t length,
                                                                    void *buffer) {
    if (!boardlink_checked_transfer_ok_(reg, length, buffer)) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_test_read_register(slot, reg, length, buffer));
}

/** cpu_usb_test_write_register: `reg` and `length` 0..65535, `buffer` not null when `length` > 0. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_test_write_register(intptr_t *slot, int32_t reg, int32_t length,
                                                                     const void *buffer) {
    if (!boardlink_checked_transfer_ok_(reg, length, buffer)) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_test_write_register(slot, reg, length, buffer));
}

/** cpu_usb_set_address_param: `param` and `length` 0..65535, `buffer` not null when `length` > 0. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_set_address_param(intptr_t *slot, int32_t param, int32_t length,
                                                                   const void *buffer) {
    if (!boardlink_checked_transfer_ok_(param, length, buffer)) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_set_address_param(slot, param, length, buffer));
}

/** cpu_usb_get_address_param: `param` and `length` 0..65535, `buffer` not null when `length` > 0. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_get_address_param(intptr_t *slot, int32_t param, int32_t length,
                                                                   void *buffer) {
    if (!boardlink_checked_transfer_ok_(param, length, buffer)) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_get_address_param(slot, param, length, buffer));
}

/** cpu_usb_set_pic_length: `length` 0..13107. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_set_pic_length(intptr_t *slot, int32_t length) {
    if (!boardlink_checked_in_range_(length, 0, BOARDLINK_CHECKED_MAX_IMAGE_LENGTH))
        return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_set_pic_length(slot, length));
}

/** cpu_usb_copy_buf_to_board with the shared buffer's size the host knows: `length` 0 up to
 *  `buffer_bytes`, `data` not null when `length` > 0. A copy larger than the buffer returns
 *  BOARDLINK_CHECKED_CHUNK_TOO_LARGE: the board's driver does not tell its size, and the library
 *  would copy past it. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_copy_buf_to_board(intptr_t *slot, const void *data, int32_t length,
                                                                   size_t buffer_bytes) {
    if (length < 0 || (length > 0 && data == NULL)) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    if (BOARDLINK_CHECKED_CAST(size_t, length) > buffer_bytes) return BOARDLINK_CHECKED_CHUNK_TOO_LARGE;
    return boardlink_checked_result_(cpu_usb_copy_buf_to_board(slot, data, length));
}

/** cpu_usb_motor_move: `type` one of BOARDLINK_MOVE_VERTICAL, _HORIZONTAL, _VERTICAL_SELECT_1 (any
 *  other type would send nothing), `speed` 0..255 (the speed byte). Every `steps` and `direction`
 *  reach the board. A short move's speed is still scaled by the library, as cpu_usb_motor_move
 *  says; and a long horizontal move sends the speed-up length as its unit count, which stays
 *  within range when it is set with boardlink_checked_set_horizontal_speedup(). */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_motor_move(intptr_t *slot, int32_t type, int32_t speed, uint32_t steps,
                                                            int32_t direction) {
    if ((type != BOARDLINK_MOVE_VERTICAL && type != BOARDLINK_MOVE_HORIZONTAL &&
         type != BOARDLINK_MOVE_VERTICAL_SELECT_1) ||
        !boardlink_checked_in_range_(speed, 0, BOARDLINK_CHECKED_MAX_BYTE))
        return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_motor_move(slot, type, speed, steps, direction));
}

/** Both horizontal motion settings at once (cpu_usb_set_horz_speedup_steps, then
 *  cpu_usb_set_step_to_mulse): the speed-up length they give, steps x 0.25 x factor + 0.5
 *  truncated, must be 1..65535 (below 1 the library moves with 1; above, a long move's unit count
 *  is cut to 16 bits). The settings are process-wide; a move another thread starts between the
 *  two calls may see the new steps with the old factor. Sends nothing. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_set_horizontal_speedup(intptr_t *slot, int32_t steps, float factor) {
    const double length = BOARDLINK_CHECKED_CAST(double, steps) * 0.25 * BOARDLINK_CHECKED_CAST(double, factor) + 0.5;
    if (!(length >= 1.0) || !(length < BOARDLINK_CHECKED_CAST(double, BOARDLINK_CHECKED_MAX_SPEEDUP_LENGTH) + 1.0))
        return BOARDLINK_CHECKED_OUT_OF_RANGE;
    if (cpu_usb_set_horz_speedup_steps(slot, steps) == 0) return BOARDLINK_CHECKED_FAILED;
    return boardlink_checked_result_(cpu_usb_set_step_to_mulse(slot, factor));
}

/* Printhead blocks: the first `sent` values 0..999; values the export does not send must be 0,
 * since they would be lost. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_digits_ok_(const int32_t *values, int count, int sent) {
    int i;
    if (values == NULL) return 0;
    for (i = 0; i < count; ++i) {
        if (i < sent ? !boardlink_checked_in_range_(values[i], 0, BOARDLINK_CHECKED_MAX_DIGITS) : values[i] != 0)
            return 0;
    }
    return 1;
}

/** cpu_usb_set_printhead_param: values[0..5] each 0..999. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_set_printhead_param(intptr_t *slot, const int32_t *values) {
    if (!boardlink_checked_digits_ok_(values, 6, 6)) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_set_printhead_param(slot, values));
}

/** cpu_usb_set_printhead_param_12: values[0..11] each 0..999. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_set_printhead_param_12(intptr_t *slot, const int32_t *values) {
    if (!boardlink_checked_digits_ok_(values, 12, 12)) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_set_printhead_param_12(slot, values));
}

/** cpu_usb_set_printhead_param_24: values[0..15] each 0..999 and values[16..23] 0 (the board takes
 *  16 values in one block; the others are not sent). */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_set_printhead_param_24(intptr_t *slot, const int32_t *values) {
    if (!boardlink_checked_digits_ok_(values, 24, 16)) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_set_printhead_param_24(slot, values));
}

/** cpu_usb_set_printhead_tempreture (the setpoints): values[0..15] each 0..999 and values[16..23]
 *  0. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_set_printhead_tempreture(intptr_t *slot, const int32_t *values) {
    if (!boardlink_checked_digits_ok_(values, 24, 16)) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_set_printhead_tempreture(slot, values));
}

/** cpu_usb_set_low_bits: `bit` 0..7 (8 and above give an empty mask, 32 and above wrap). */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_set_low_bits(intptr_t *slot, int32_t bit) {
    if (!boardlink_checked_in_range_(bit, 0, 7)) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_set_low_bits(slot, bit));
}

/** cpu_usb_get_freq_num: `value` 0..255. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_get_freq_num(intptr_t *slot, int32_t value) {
    if (!boardlink_checked_in_range_(value, 0, BOARDLINK_CHECKED_MAX_BYTE)) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_get_freq_num(slot, value));
}

/** cpu_usb_set_time_speed: `divisor` nonzero and within -406435..406435 (beyond, every divisor sends
 *  the same 0). */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_set_time_speed(intptr_t *slot, int32_t divisor) {
    if (divisor == 0 ||
        !boardlink_checked_in_range_(divisor, -BOARDLINK_CHECKED_TIME_SPEED_DIVIDEND, BOARDLINK_CHECKED_TIME_SPEED_DIVIDEND))
        return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_set_time_speed(slot, divisor));
}

/** cpu_usb_set_light_num: `count` 0..255. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_set_light_num(intptr_t *slot, int32_t count) {
    if (!boardlink_checked_in_range_(count, 0, BOARDLINK_CHECKED_MAX_BYTE)) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_set_light_num(slot, count));
}

/** cpu_usb_set_light_distance: `distance` 0..65535. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_set_light_distance(intptr_t *slot, int32_t distance) {
    if (!boardlink_checked_in_range_(distance, 0, BOARDLINK_CHECKED_MAX_16_BITS)) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_set_light_distance(slot, distance));
}

/** cpu_usb_set_928_print_dpi: `dpi` 0..255. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_set_928_print_dpi(intptr_t *slot, int32_t dpi) {
    if (!boardlink_checked_in_range_(dpi, 0, BOARDLINK_CHECKED_MAX_BYTE)) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_set_928_print_dpi(slot, dpi));
}

/** cpu_usb_set_928_print_mode: `mode` 0..255. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_set_928_print_mode(intptr_t *slot, int32_t mode) {
    if (!boardlink_checked_in_range_(mode, 0, BOARDLINK_CHECKED_MAX_BYTE)) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_set_928_print_mode(slot, mode));
}

/** cpu_usb_set_928_machine_type: `type` 0..255. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_set_928_machine_type(intptr_t *slot, int32_t type) {
    if (!boardlink_checked_in_range_(type, 0, BOARDLINK_CHECKED_MAX_BYTE)) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_set_928_machine_type(slot, type));
}

/** cpu_usb_set_pump1: `on` is 0 (off) or a value whose low byte is nonzero; a nonzero value with a
 *  low byte of 0 (256, say) would switch the pump off. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_set_pump1(intptr_t *slot, int32_t on) {
    if (on != 0 && (BOARDLINK_CHECKED_CAST(uint32_t, on) & 0xFFu) == 0) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_set_pump1(slot, on));
}

/** cpu_usb_set_pump2: as boardlink_checked_set_pump1. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_set_pump2(intptr_t *slot, int32_t on) {
    if (on != 0 && (BOARDLINK_CHECKED_CAST(uint32_t, on) & 0xFFu) == 0) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_set_pump2(slot, on));
}

/** cpu_usb_set_uv_lamp_high_Left: `level` 0..3 (any other level writes the lamp byte back as read). */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_set_uv_lamp_high_Left(intptr_t *slot, int32_t level) {
    if (!boardlink_checked_in_range_(level, 0, 3)) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_set_uv_lamp_high_Left(slot, level));
}

/** cpu_usb_set_uv_lamp_high_right: `level` 0..3. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_set_uv_lamp_high_right(intptr_t *slot, int32_t level) {
    if (!boardlink_checked_in_range_(level, 0, 3)) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_set_uv_lamp_high_right(slot, level));
}

/** cpu_usb_set_printer_state: `state` 0..255. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_set_printer_state(intptr_t *slot, int32_t state) {
    if (!boardlink_checked_in_range_(state, 0, BOARDLINK_CHECKED_MAX_BYTE)) return BOARDLINK_CHECKED_OUT_OF_RANGE;
    return boardlink_checked_result_(cpu_usb_set_printer_state(slot, state));
}

/* ---- The move wait ------------------------------------------------------------------------- */

/* Both motors stopped, then `result`; BOARDLINK_CHECKED_FAILED when the stop itself failed. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_stop_then_(intptr_t *slot, int result) {
    return cpu_usb_motor_stop(slot) != 0 ? result : BOARDLINK_CHECKED_FAILED;
}

/** Waits for the motors to stop moving: polls cpu_usb_adjust_motor_move every `poll_ms`
 *  milliseconds (0: back to back) until it reports no motor moving.
 *    BOARDLINK_CHECKED_DONE       no motor moves any more;
 *    BOARDLINK_CHECKED_TIMED_OUT  a motor still moved after `time_limit_ms`: both were stopped;
 *    BOARDLINK_CHECKED_CANCELLED  `cancel` (may be null) was requested: both motors were stopped;
 *    BOARDLINK_CHECKED_FAILED     a poll or the stop failed: the slot is closed and a motor may
 *                                 still move; boardlink_last_failure() says why. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_wait_move(intptr_t *slot, uint32_t time_limit_ms, uint32_t poll_ms,
                                                           boardlink_checked_cancel *cancel) {
    const uint32_t start = boardlink_checked_now_ms_();
    for (;;) {
        uint32_t waited;
        if (cpu_usb_adjust_motor_move(slot) == 0)
            return boardlink_last_failure(NULL) == BOARDLINK_FAILURE_NONE ? BOARDLINK_CHECKED_DONE
                                                                          : BOARDLINK_CHECKED_FAILED;
        if (boardlink_checked_cancel_requested(cancel)) return boardlink_checked_stop_then_(slot, BOARDLINK_CHECKED_CANCELLED);
        waited = boardlink_checked_now_ms_() - start;
        if (waited >= time_limit_ms) return boardlink_checked_stop_then_(slot, BOARDLINK_CHECKED_TIMED_OUT);
        if (poll_ms > 0) boardlink_checked_sleep_ms_(poll_ms < time_limit_ms - waited ? poll_ms : time_limit_ms - waited);
    }
}

/* ---- The print pass ------------------------------------------------------------------------ */

/** Starts a pass: resets the FIFO (cpu_usb_reset_fifo), then sends the image begin and end values
 *  (cpu_usb_set_pic_begin, cpu_usb_set_pic_end: registers 0x07 and 0x08; a host that uses the
 *  exchanged names swaps the two values), the image length (0..13107) and the blank switch
 *  (nonzero: on). BOARDLINK_CHECKED_OUT_OF_RANGE, sending nothing, for a length out of range;
 *  BOARDLINK_CHECKED_FAILED at the first export that fails (the slot is then closed). */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_begin_pass(intptr_t *slot, int32_t image_begin, int32_t image_end,
                                                            int32_t image_length, int32_t blank) {
    if (!boardlink_checked_in_range_(image_length, 0, BOARDLINK_CHECKED_MAX_IMAGE_LENGTH))
        return BOARDLINK_CHECKED_OUT_OF_RANGE;
    if (cpu_usb_reset_fifo(slot) == 0 || cpu_usb_set_pic_begin(slot, image_begin) == 0 ||
        cpu_usb_set_pic_end(slot, image_end) == 0 || cpu_usb_set_pic_length(slot, image_length) == 0 ||
        cpu_usb_set_blank_on(slot, blank) == 0)
        return BOARDLINK_CHECKED_FAILED;
    return BOARDLINK_CHECKED_DONE;
}

/** What a print pass did, filled in as it goes. */
typedef struct boardlink_checked_pass_report {
    uint32_t chunks;         /* chunks carried: each a FIFO wait, DMA begin, copy and DMA end */
    size_t bytes;            /* bytes of the image those chunks carried */
    const char *failed_call; /* the export that returned 0, or NULL */
    int32_t failure;         /* boardlink_last_failure() right after it (BOARDLINK_FAILURE_*) */
    uint32_t system_error;   /* and the system's error code it gave */
} boardlink_checked_pass_report;

BOARDLINK_CHECKED_FUNCTION int boardlink_checked_pass_failed_(boardlink_checked_pass_report *report,
                                                              const char *call) {
    report->failed_call = call;
    report->failure = boardlink_last_failure(&report->system_error);
    return BOARDLINK_CHECKED_FAILED;
}

/* The FIFO wait, which a cancel from another thread ends by closing the slot. 1: prepared and
 * started; 0: the wait failed; -1: cancelled (the slot is closed, and the close is done). */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_fifo_wait_(intptr_t *slot, boardlink_checked_cancel *cancel) {
    int32_t prepared;
    if (cancel == NULL) return cpu_usb_get_fifo_prepare(slot) != 0 ? 1 : 0;
    cancel->slot = slot;
    BOARDLINK_CHECKED_STORE_(&cancel->fifo_wait, 1L);
    /* Checked after announcing the wait: a cancel requested before this point is seen here, one
     * requested after it finds the wait announced and closes the slot. */
    prepared = BOARDLINK_CHECKED_LOAD_(&cancel->requested) != 0 ? 0 : cpu_usb_get_fifo_prepare(slot);
    if (BOARDLINK_CHECKED_SWAP_IF_(&cancel->fifo_wait, 1L, 0L))
        return BOARDLINK_CHECKED_LOAD_(&cancel->requested) != 0 ? -1 : (prepared != 0 ? 1 : 0);
    while (BOARDLINK_CHECKED_LOAD_(&cancel->fifo_wait) != 3L) boardlink_checked_sleep_ms_(1);
    BOARDLINK_CHECKED_STORE_(&cancel->fifo_wait, 0L);
    return -1;
}

/** Carries `image_bytes` bytes of `image` to the board, `chunk_bytes` at a time. Each chunk is one
 *  DMA transfer: cpu_usb_get_fifo_prepare (wait for the FIFO and start it), cpu_usb_board_dma_begin,
 *  cpu_usb_copy_buf_to_board (the chunk into the shared transfer buffer) and cpu_usb_board_dma_end.
 *  Call boardlink_checked_begin_pass first. `buffer_bytes` is the size of the driver's shared
 *  transfer buffer, which the host must know: the board's driver does not tell it.
 *    BOARDLINK_CHECKED_DONE              every chunk was carried;
 *    BOARDLINK_CHECKED_OUT_OF_RANGE      `chunk_bytes` is 0 or above 2147483647, or `image` is null
 *                                        with bytes to send: nothing was sent;
 *    BOARDLINK_CHECKED_CHUNK_TOO_LARGE   `chunk_bytes` is larger than `buffer_bytes`: nothing sent;
 *    BOARDLINK_CHECKED_CANCELLED         `cancel` (may be null) was requested: before a chunk (the
 *                                        board stays open) or in its FIFO wait (the cancel closed
 *                                        the slot; open the board again);
 *    BOARDLINK_CHECKED_FAILED            an export returned 0: `report` names it, with
 *                                        boardlink_last_failure()'s answer. A failed copy is
 *                                        followed by DMA end, to end the transfer begun.
 *  `report` may be null. */
BOARDLINK_CHECKED_FUNCTION int boardlink_checked_print_pass(intptr_t *slot, const void *image, size_t image_bytes,
                                                            size_t chunk_bytes, size_t buffer_bytes,
                                                            boardlink_checked_cancel *cancel,
                                                            boardlink_checked_pass_report *report) {
    boardlink_checked_pass_report ignored;
    const unsigned char *bytes = BOARDLINK_CHECKED_CAST(const unsigned char *, image);
    if (report == NULL) report = &ignored;
    report->chunks = 0;
    report->bytes = 0;
    report->failed_call = NULL;
    report->failure = BOARDLINK_FAILURE_NONE;
    report->system_error = 0;
    if (chunk_bytes == 0 || chunk_bytes > BOARDLINK_CHECKED_CAST(size_t, INT32_MAX) || (image == NULL && image_bytes > 0))
        return BOARDLINK_CHECKED_OUT_OF_RANGE;
    if (chunk_bytes > buffer_bytes) return BOARDLINK_CHECKED_CHUNK_TOO_LARGE;
    while (report->bytes < image_bytes) {
        const size_t left = image_bytes - report->bytes;
        const int32_t part = BOARDLINK_CHECKED_CAST(int32_t, left < chunk_bytes ? left : chunk_bytes);
        int waited;
        if (boardlink_checked_cancel_requested(cancel)) return BOARDLINK_CHECKED_CANCELLED;
        waited = boardlink_checked_fifo_wait_(slot, cancel);
        if (waited < 0) return BOARDLINK_CHECKED_CANCELLED;
        if (waited == 0) return boardlink_checked_pass_failed_(report, "cpu_usb_get_fifo_prepare");
        if (cpu_usb_board_dma_begin(slot) == 0) return boardlink_checked_pass_failed_(report, "cpu_usb_board_dma_begin");
        if (cpu_usb_copy_buf_to_board(slot, bytes + report->bytes, part) == 0) {
            boardlink_checked_pass_failed_(report, "cpu_usb_copy_buf_to_board");
            (void)cpu_usb_board_dma_end(slot);
            return BOARDLINK_CHECKED_FAILED;
        }
        if (cpu_usb_board_dma_end(slot) == 0) return boardlink_checked_pass_failed_(report, "cpu_usb_board_dma_end");
        report->chunks += 1;
        report->bytes += BOARDLINK_CHECKED_CAST(size_t, part);
    }
    return BOARDLINK_CHECKED_DONE;
}

#endif /* BOARDLINK_CHECKED_H */
