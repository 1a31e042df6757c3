/*
 * boardlink: host library for the USB inkjet printer controller board.
 *
 * The board is reached through the EZ-USB general-purpose driver (device "\\.\EZUSB-0"). Almost
 * every export is one to four USB vendor control requests, each reading or writing one numbered
 * board register; a few use the board driver's own control codes for DMA and for the shared
 * transfer buffer.
 *
 * The board handle slot. open_usb_board_seiko() returns a device handle; the host keeps it in a
 * pointer-sized variable of its own (the slot) and passes the slot's address to every board
 * export. 0 in the slot means closed.
 *
 * Results. Every export returns 1 for success and 0 for failure unless its line says otherwise
 * (a handle, an address, a constant, or a status bit itself, where 0 is either a clear bit or a
 * failure and the slot tells them apart). Each export's line says what its 0 means:
 *   "0: failed, slot closed"  the failure convention below: the board was closed, the slot holds
 *                             0, and nothing more was sent;
 *   "slot open", "slot unchanged"  the export returns 0 without closing the board (an answer such
 *                             as a clear status bit, or a refusal of the driver's or the library's);
 *   "never 0"                 the export cannot fail.
 * Right after a 0, boardlink_last_failure() (Extensions, below) tells which: BOARDLINK_FAILURE_NONE
 * for an answer, or the reason of the failure.
 *
 * Failure convention. When a control request fails, or the slot holds 0, the export closes the
 * handle in the slot, stores 0 in the slot and returns 0 without sending anything more. Every
 * later export on that slot then returns 0 at once, sending nothing, until the host opens the
 * board again and stores the new handle. Exports that send nothing return 1 even on a closed slot.
 *
 * Threads. Every export runs on the caller's thread. One process-wide request lock serialises
 * single control requests; an export that sends several requests releases it between them, so a
 * host that drives one board from several threads keeps read-modify-write exports apart itself.
 *
 * The slot and threads. Another thread may close a slot (close_usb_board) to end a wait, such as
 * cpu_usb_get_fifo_prepare(): the exports running on that slot then fail, return 0 and leave it
 * at 0. The host must not store a new handle into a slot until every export running on that slot
 * has returned: an export reads the handle afresh for each request, so a move begun on the old
 * handle would finish on the new one. (A request that fails on the old handle still closes only
 * that handle and never the new one.)
 *
 * Pointers. Every buffer belongs to the caller and must hold the bytes its export names; the
 * library keeps no reference beyond the call and allocates nothing. A null slot address counts as
 * a closed slot. Multi-byte values on the wire are little-endian.
 *
 * Checked calls. boardlink_checked.h, beside this header, is header-only C and C++ over these
 * exports: calls that refuse a value the board would receive cut, a move wait with a time limit,
 * and a print pass in chunks with a cancel. The programmer's guide is docs/host-guide.md.
 *
 * Deprecated exports. The seventeen exports that do nothing (each sends nothing and returns 1)
 * and open_usb_board() are marked deprecated, with what to call instead, for compilers that
 * support it (C23 and C++14 [[deprecated]], GCC and Clang __attribute__((deprecated)), Visual C++
 * __declspec(deprecated)). They stay exported, with the same behaviour: a host that must keep a
 * call defines BOARDLINK_NO_DEPRECATION before including this header.
 *
 * Loading and freeing. A host may load and free the library as often as it likes (to switch
 * between the board's DLL and the simulator's, say), but it frees it (FreeLibrary, dlclose) only
 * after every call on it, on every thread, has returned.
 *
 * The trace. When the environment variable BOARDLINK_TRACE names a file as the library is loaded,
 * every export call, with the driver calls it made, is appended to that file as lines of text; it
 * is the one thing the library ever writes. A relative path is taken from the process's current
 * folder at that moment (for a program started from a shortcut, the shortcut's "Start in" folder),
 * so give a full one. Set the variable where the program gets its environment: for a program
 * started from a shortcut, as a user variable (setx), before the program starts. A file that
 * cannot be opened or written is reported once, as one line on stderr and, on Windows, in the
 * debugger's output (OutputDebugString): a program with a window has no console, so DebugView or
 * a debugger shows it. The trace never changes what a call does. README, "Diagnosing a machine".
 */
#ifndef BOARDLINK_H
#define BOARDLINK_H

#include <stdint.h>

#include "boardlink_version.h"

#if defined(_WIN32)
#  define BOARDLINK_CALL __cdecl
#  if defined(BOARDLINK_STATIC)
#    define BOARDLINK_API
#  elif defined(BOARDLINK_BUILD)
#    define BOARDLINK_API __declspec(dllexport)
#  else
#    define BOARDLINK_API __declspec(dllimport)
#  endif
#else
#  define BOARDLINK_CALL
#  if defined(__GNUC__)
#    define BOARDLINK_API __attribute__((visibility("default")))
#  else
#    define BOARDLINK_API
#  endif
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
#  define BOARDLINK_NOEXCEPT noexcept
#else
#  define BOARDLINK_NOEXCEPT
#endif

/* Marks an export a host should not call, with what to call instead. Defining
 * BOARDLINK_NO_DEPRECATION turns the marks off (the library's own build and its tests do). */
#if defined(BOARDLINK_NO_DEPRECATION)
#  define BOARDLINK_DEPRECATED(message)
#elif defined(__cplusplus) && __cplusplus >= 201402L
#  define BOARDLINK_DEPRECATED(message) [[deprecated(message)]]
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 202311L
#  define BOARDLINK_DEPRECATED(message) [[deprecated(message)]]
#elif defined(__GNUC__) || defined(__clang__)
#  define BOARDLINK_DEPRECATED(message) __attribute__((deprecated(message)))
#elif defined(_MSC_VER)
#  define BOARDLINK_DEPRECATED(message) __declspec(deprecated(message))
#else
#  define BOARDLINK_DEPRECATED(message)
#endif

/** The port version number that cpu_usb_get_port_version() returns. */
#define BOARDLINK_PORT_VERSION 20141107

/** cpu_usb_get_fifo_prepare() gives up when the FIFO has not reported prepared within this many
 *  milliseconds. Longer than a carriage pass of a wide-format machine with its turn-around (a few
 *  seconds), short enough that an operator sees a stopped line within half a minute. The limit
 *  holds on the system's clock whatever the board's does (the simulator's virtual clock may run
 *  slower, or stand still). */
#define BOARDLINK_FIFO_WAIT_LIMIT_MS 20000

/** cpu_usb_get_fifo_prepare() gives up after this many failed reads in a row. A failed read is
 *  retried like a read of 0, so a transfer lost to a bus glitch does not end a pass; a board
 *  that is gone fails every read at once and ends the wait long before the time limit. */
#define BOARDLINK_FIFO_WAIT_FAILED_READS 20

/* ---- Named values -------------------------------------------------------------------------
 * The numbers the exports take and the board's registers they use, by name. The library's own
 * tables are checked against these when it is built. */

/** cpu_usb_motor_move's `type`: which motor moves, and how its speed is scaled on a short move.
 *  Any other type sends nothing and returns 1. */
#define BOARDLINK_MOVE_VERTICAL 0          /**< vertical motor, move select 0, speed scaled by 60 */
#define BOARDLINK_MOVE_HORIZONTAL 1        /**< horizontal motor, speed scaled by its speed-up length */
#define BOARDLINK_MOVE_VERTICAL_SELECT_1 2 /**< vertical motor, move select 1, speed not scaled */

/** cpu_usb_motor_move's `direction`: any nonzero value is forward. */
#define BOARDLINK_DIRECTION_REVERSE 0
#define BOARDLINK_DIRECTION_FORWARD 1

/** Board registers (the value field of a register request), for cpu_usb_read_register,
 *  cpu_usb_write_register and for reading a trace. One number often serves several operations. */
#define BOARDLINK_REG_HORIZONTAL_MOVE_BLOCK 0x00 /**< W 7: the horizontal move block */
#define BOARDLINK_REG_VERTICAL_MOVE_BLOCK 0x01   /**< W 7: the vertical move block */
#define BOARDLINK_REG_MOTOR_CONTROL 0x02         /**< R/W 1: the motor control byte */
#define BOARDLINK_REG_MOTION_STATUS 0x03         /**< R 1: the motion status byte */
#define BOARDLINK_REG_RESET 0x04                 /**< W 1: 1 FIFO, 2 step counter, 4 pulse counter */
#define BOARDLINK_REG_STEP_COUNT 0x05            /**< R 4 */
#define BOARDLINK_REG_PULSE_COUNT 0x06           /**< R 4 */
#define BOARDLINK_REG_IMAGE_BEGIN 0x07           /**< W 4 */
#define BOARDLINK_REG_IMAGE_END 0x08             /**< W 4 */
#define BOARDLINK_REG_FIFO_START 0x09            /**< W 1: 1 once prepared, 0 after DMA end */
#define BOARDLINK_REG_FIFO_PREPARED 0x0A         /**< R 1 */
#define BOARDLINK_REG_SENSORS 0x0B               /**< R 1: sensor bits */
#define BOARDLINK_REG_OUTPUTS 0x0C               /**< R/W 1: switched outputs */
#define BOARDLINK_REG_ORIGIN_USE 0x0D            /**< R/W 1: origin-use bit; also the frequency byte and the print resolution */
#define BOARDLINK_REG_MACHINE_MODE 0x0E          /**< R 1: machine mode byte; W 1: print mode */
#define BOARDLINK_REG_PRINTER_READY 0x0F         /**< R 1 */
#define BOARDLINK_REG_CLEANING_COMMAND 0x10      /**< W 1 */
#define BOARDLINK_REG_CLEANING_BUSY 0x11         /**< R 1 */
#define BOARDLINK_REG_PRINTHEAD_PARAMETERS 0x12  /**< R/W digit triples; W 1: the blank switch */
#define BOARDLINK_REG_TEMPERATURES 0x13          /**< R digit triples; W 1: the speed-control flag */
#define BOARDLINK_REG_PRESSURES 0x14             /**< R digit triples; W 4: the time speed */
#define BOARDLINK_REG_PAGE_NUMBER 0x15           /**< R 4; W 4: the flash frequency */
#define BOARDLINK_REG_PRINT_NUMBER 0x16          /**< R 4; W 1: the vertical move select */
#define BOARDLINK_REG_IMAGE_LENGTH 0x17          /**< W 10: the image length block; R/W 1: the lamp byte */
#define BOARDLINK_REG_LIGHT_COUNT 0x18           /**< W 1: the light count or the machine type */
#define BOARDLINK_REG_LIGHT_DISTANCE 0x19        /**< W 2 */
#define BOARDLINK_REG_UV1_FIRST 0x1A             /**< W 4 */
#define BOARDLINK_REG_UV1_SECOND 0x1B            /**< W 4 */
#define BOARDLINK_REG_UV2_FIRST 0x1C             /**< W 4 */
#define BOARDLINK_REG_UV2_SECOND 0x1D            /**< W 4 */
#define BOARDLINK_REG_VERTICAL_SENT_PULSES 0x20  /**< R 4 */
#define BOARDLINK_REG_SETPOINTS 0x21             /**< W digit triples: temperature setpoints */
#define BOARDLINK_REG_ZMOTOR_SENT_PULSES 0x22    /**< R 4 */
#define BOARDLINK_REG_KEY_STATE 0x80             /**< R 1; W 1: clear */
#define BOARDLINK_REG_PRINTER_STATE 0x81         /**< W 1 */
#define BOARDLINK_REG_OPENING 0xE0               /**< W 1: the opening write */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Device link, raw registers, port version ------------------------------------------ */

/** Opens "\\.\EZUSB-0" and writes 1 byte of 1 to register 0xE0 (the opening write). Returns the
 *  nonzero handle to store in a slot. 0: the device cannot be opened (BOARDLINK_FAILURE_NO_DEVICE)
 *  or refused the opening write (BOARDLINK_FAILURE_DRIVER_REFUSED); nothing stays open. Every call
 *  opens a new handle. */
BOARDLINK_API intptr_t BOARDLINK_CALL open_usb_board_seiko(void) BOARDLINK_NOEXCEPT;

/** Opens nothing and sends nothing; always returns -1, never 0. Call open_usb_board_seiko(). */
BOARDLINK_DEPRECATED("opens nothing and returns -1: call open_usb_board_seiko()")
BOARDLINK_API int32_t BOARDLINK_CALL open_usb_board(void) BOARDLINK_NOEXCEPT;

/** Closes the handle in the slot and stores 0 there. Returns nonzero when a handle was closed.
 *  0: the slot already held 0 (BOARDLINK_FAILURE_SLOT_CLOSED) or the close failed
 *  (BOARDLINK_FAILURE_DRIVER_REFUSED). The slot holds 0 afterwards in every case. */
BOARDLINK_API int32_t BOARDLINK_CALL close_usb_board(intptr_t *slot) BOARDLINK_NOEXCEPT;

/** Returns BOARDLINK_PORT_VERSION (20141107); touches nothing. Never 0. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_port_version(void) BOARDLINK_NOEXCEPT;

/** Does nothing and returns 1; any arguments are ignored. Never 0. */
BOARDLINK_DEPRECATED("does nothing: cpu_usb_reset_fifo resets the FIFO, cpu_usb_steps_reset and "
                     "cpu_usb_mulse_reset the counters")
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_reset(intptr_t *slot, ...) BOARDLINK_NOEXCEPT;

/** Register request 0xB8, read 1 byte of register `reg` (low 16 bits sent) into *value.
 *  0: failed, slot closed (*value undefined). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_read_register(intptr_t *slot, int32_t reg, uint8_t *value) BOARDLINK_NOEXCEPT;

/** Register request 0xB8, write the low byte of `value` to register `reg` (low 16 bits sent).
 *  0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_write_register(intptr_t *slot, int32_t reg, int32_t value) BOARDLINK_NOEXCEPT;

/** Test register request 0xB9, read `length` bytes of test register `reg` (low 16 bits sent) into
 *  `buffer`. 0: failed, slot closed: also when the driver refuses the length (a negative one, say).
 */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_test_read_register(intptr_t *slot, int32_t reg, int32_t length, void *buffer) BOARDLINK_NOEXCEPT;

/** Test register request 0xB9, write `length` bytes from `buffer` to test register `reg` (low 16
 *  bits sent). 0: failed, slot closed: also when the driver refuses the length. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_test_write_register(intptr_t *slot, int32_t reg, int32_t length, const void *buffer) BOARDLINK_NOEXCEPT;

/** Address parameter request 0xB7, write `length` bytes from `buffer` to parameter `param` (low 16
 *  bits sent). 0: failed, slot closed: also when the driver refuses the length. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_address_param(intptr_t *slot, int32_t param, int32_t length, const void *buffer) BOARDLINK_NOEXCEPT;

/** Address parameter request 0xB7, read `length` bytes of parameter `param` (low 16 bits sent) into
 *  `buffer`. 0: failed, slot closed: also when the driver refuses the length. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_address_param(intptr_t *slot, int32_t param, int32_t length, void *buffer) BOARDLINK_NOEXCEPT;

/* ---- Image data path -------------------------------------------------------------------- */

/** Register 0x04, write 1 byte 0x01: resets the board's FIFO. 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_reset_fifo(intptr_t *slot) BOARDLINK_NOEXCEPT;

/** Register 0x07, write the image begin value as 4 bytes. 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_pic_begin(intptr_t *slot, int32_t value) BOARDLINK_NOEXCEPT;

/** Register 0x08, write the image end value as 4 bytes. 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_pic_end(intptr_t *slot, int32_t value) BOARDLINK_NOEXCEPT;

/** Exchanged naming of cpu_usb_set_pic_end(): register 0x08, write the value as 4 bytes.
 *  0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_pic_begin_seiko(intptr_t *slot, int32_t value) BOARDLINK_NOEXCEPT;

/** Exchanged naming of cpu_usb_set_pic_begin(): register 0x07, write the value as 4 bytes.
 *  0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_pic_end_seiko(intptr_t *slot, int32_t value) BOARDLINK_NOEXCEPT;

/** Register 0x17, write the 10-byte image length block: the low 16 bits of length x1 ... x5, each
 *  formed in wrapping 32-bit arithmetic (0..13107 reach the board intact). 0: failed, slot closed.
 */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_pic_length(intptr_t *slot, int32_t length) BOARDLINK_NOEXCEPT;

/** Register 0x12, write 1 byte: 1 when `on` is nonzero, else 0 (the blank switch).
 *  0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_blank_on(intptr_t *slot, int32_t on) BOARDLINK_NOEXCEPT;

/** Reads register 0x0A (1 byte) back to back until it is nonzero, then writes 1 to register 0x09
 *  (FIFO start). A failed read is retried like a 0. Gives up, closing the board and returning 0,
 *  when the slot is cleared, after BOARDLINK_FIFO_WAIT_FAILED_READS failed reads in a row, or after
 *  BOARDLINK_FIFO_WAIT_LIMIT_MS; a failed write of register 0x09 fails likewise.
 *  0: failed, slot closed: BOARDLINK_FAILURE_FIFO_TIME_LIMIT, _FIFO_FAILED_READS,
 *  _CLOSED_DURING_WAIT (another thread closed the slot), _DRIVER_REFUSED (the start write), or
 *  _SLOT_CLOSED (closed before). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_fifo_prepare(intptr_t *slot) BOARDLINK_NOEXCEPT;

/** Driver DMA begin (code 0x22208C, input 4 bytes of 0). Returns the driver's result, 1 or 0; never
 *  closes the board and does not take the request lock. 0, slot unchanged: the driver refused
 *  (BOARDLINK_FAILURE_DRIVER_REFUSED) or the slot held 0 (BOARDLINK_FAILURE_SLOT_CLOSED). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_board_dma_begin(intptr_t *slot) BOARDLINK_NOEXCEPT;

/** Driver DMA end (code 0x222090), then register 0x09 write 1 byte 0. Returns the DMA end's result.
 *  0 with the slot open: the driver refused DMA end (BOARDLINK_FAILURE_DRIVER_REFUSED; register
 *  0x09 was written). 0 with the slot closed: the register write failed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_board_dma_end(intptr_t *slot) BOARDLINK_NOEXCEPT;

/** Asks the driver for the shared transfer buffer (code 0x222094) and copies `length` bytes of
 *  `data` there in one straight copy. Returns 1 after copying. 0, nothing copied and the slot
 *  unchanged: `length` is negative (BOARDLINK_FAILURE_BAD_ARGUMENT), the driver gives no buffer
 *  (_NO_SHARED_BUFFER, _DRIVER_REFUSED), the slot holds 0 (_SLOT_CLOSED), or, in the simulator
 *  only, the copy is larger than its buffer (_COPY_TOO_LARGE). The buffer must hold `length` bytes:
 *  the board's driver does not tell its size, and the library copies what it is asked. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_copy_buf_to_board(intptr_t *slot, const void *data, int32_t length) BOARDLINK_NOEXCEPT;

/** Asks the driver for the shared transfer buffer (code 0x222094). Returns its address in this
 *  process. 0, slot unchanged: the driver gives none (BOARDLINK_FAILURE_NO_SHARED_BUFFER,
 *  _DRIVER_REFUSED) or the slot holds 0 (_SLOT_CLOSED). The 32-bit DLL asks for a 4-byte address;
 *  the 64-bit build (for tests) asks for a pointer-sized one, 8 bytes. */
BOARDLINK_API intptr_t BOARDLINK_CALL cpu_usb_get_buf_to_board(intptr_t *slot) BOARDLINK_NOEXCEPT;

/** Sets *page to 0, then register 0x15, read 4 bytes into it: the board's page number.
 *  0: failed, slot closed (*page was set to 0 first). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_page_num(intptr_t *slot, int32_t *page) BOARDLINK_NOEXCEPT;

/** Sets *print to 0, then register 0x16, read 4 bytes into it: the board's print number.
 *  0: failed, slot closed (*print was set to 0 first). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_print_num(intptr_t *slot, int32_t *print) BOARDLINK_NOEXCEPT;

/** Does nothing and returns 1; any arguments are ignored. Never 0. */
BOARDLINK_DEPRECATED("does nothing: a print pass starts with cpu_usb_get_fifo_prepare and "
                     "cpu_usb_board_dma_begin")
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_print_begin(intptr_t *slot, ...) BOARDLINK_NOEXCEPT;

/* ---- Motion control and media sensors --------------------------------------------------- */

/** Moves a motor. type 1: horizontal, 7-byte move block to register 0x00, then read-modify-write
 *  of motor control register 0x02 (AND 0x19, OR 0x80, direction bit 4). types 0 and 2: vertical,
 *  move block to register 0x01, register 0x16 = 0 (type 0) or 1 (type 2), then register 0x02
 *  (AND 0x99, OR 0x08, direction bit 0). Any other type returns 1 and sends nothing.
 *  The speed-up length L is (horizontal speed-up steps x 0.25 x step-to-pulse factor + 0.5)
 *  truncated, for horizontal moves, and 60 for vertical ones. Settings that give L below 1 (0,
 *  negative, NaN) move with L = 1; beyond the int range L is 2147483647. Moves longer than L x 254
 *  steps run at `speed`; shorter ones send their units and remainder with the speed scaled down
 *  (type 1: units x speed / L, at least 2; type 0: units x speed / 60; type 2: not scaled).
 *  0: failed, slot closed (the requests already sent are not undone). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_motor_move(intptr_t *slot, int32_t type, int32_t speed, uint32_t steps, int32_t direction) BOARDLINK_NOEXCEPT;

/** Register 0x02, write 0x44: both stop bits set, every other motor control bit cleared.
 *  0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_motor_stop(intptr_t *slot) BOARDLINK_NOEXCEPT;

/** Register 0x02, read 1 byte, write it back OR 0x22 (both speed-down stop bits).
 *  0: failed, slot closed (a failed read sends no write). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_speed_down_stop(intptr_t *slot) BOARDLINK_NOEXCEPT;

/** Register 0x04, write 0x04: resets the pulse counter. 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_mulse_reset(intptr_t *slot) BOARDLINK_NOEXCEPT;

/** Register 0x04, write 0x02: resets the step counter. 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_steps_reset(intptr_t *slot) BOARDLINK_NOEXCEPT;

/** Register 0x06, read 4 bytes straight into *count: the pulse count. 0: failed, slot closed
 *  (*count holds what the failed transfer left). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_mulse_count(intptr_t *slot, int32_t *count) BOARDLINK_NOEXCEPT;

/** Register 0x05, read 4 bytes straight into *count: the step count. 0: failed, slot closed (*count
 *  holds what the failed transfer left). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_steps_count(intptr_t *slot, int32_t *count) BOARDLINK_NOEXCEPT;

/** Register 0x20, read 4 bytes straight into *count: pulses sent on the vertical motor.
 *  0: failed, slot closed (*count holds what the failed transfer left). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_vert_send_mulse(intptr_t *slot, int32_t *count) BOARDLINK_NOEXCEPT;

/** Register 0x22, read 4 bytes straight into *count: pulses sent on the z motor.
 *  0: failed, slot closed (*count holds what the failed transfer left). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_zmotor_send_mulse(intptr_t *slot, int32_t *count) BOARDLINK_NOEXCEPT;

/** Register 0x03, read 1 byte. Returns 1 when bit 1 or bit 3 is set (a motor moves). 0: no motor
 *  moves (BOARDLINK_FAILURE_NONE, slot open) or failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_adjust_motor_move(intptr_t *slot) BOARDLINK_NOEXCEPT;

/** Register 0x03, read 1 byte. Returns bit 3 (horizontal motor moving). 0: the bit is clear
 *  (BOARDLINK_FAILURE_NONE, slot open) or failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_adjust_x_motor_move(intptr_t *slot) BOARDLINK_NOEXCEPT;

/** Register 0x03, read 1 byte. Returns bit 1 (vertical motor moving). 0: the bit is clear
 *  (BOARDLINK_FAILURE_NONE, slot open) or failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_adjust_y_motor_move(intptr_t *slot) BOARDLINK_NOEXCEPT;

/** Register 0x03, read 1 byte. Returns bit 2 (slowing to a stop). 0: the bit is clear
 *  (BOARDLINK_FAILURE_NONE, slot open) or failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_adjust_speed_down_motor_move(intptr_t *slot) BOARDLINK_NOEXCEPT;

/** Register 0x03, read 1 byte. Stores and returns bit 4 (right signal). 0: the bit is clear (stores
 *  0; BOARDLINK_FAILURE_NONE, slot open) or failed, slot closed (stores nothing). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_right_singal(intptr_t *slot, int32_t *signal) BOARDLINK_NOEXCEPT;

/** Register 0x03, read 1 byte. Stores and returns bit 5 (left signal). 0: the bit is clear (stores
 *  0; BOARDLINK_FAILURE_NONE, slot open) or failed, slot closed (stores nothing). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_left_singal(intptr_t *slot, int32_t *signal) BOARDLINK_NOEXCEPT;

/** Register 0x0B, read 1 byte. Stores 1 when bit 7 is clear (paper down), 0 when set, and returns 1
 *  whatever it stores. 0: failed, slot closed (stores nothing). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_adjust_paper_down(intptr_t *slot, int32_t *state) BOARDLINK_NOEXCEPT;

/** Register 0x0B, read 1 byte. Returns 1 when bit 2 (read-steps signal) is clear. 0: the bit is set
 *  (BOARDLINK_FAILURE_NONE, slot open) or failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_singal_read_steps(intptr_t *slot) BOARDLINK_NOEXCEPT;

/** Sends nothing: stores 0 in *signal and returns 1. Never 0. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_paper_singal(intptr_t *slot, int32_t *signal) BOARDLINK_NOEXCEPT;

/** Register 0x0D, read 1 byte, write it back OR 0x04 when `use` is nonzero, AND 0x0B when it is
 *  zero (bits 2 and 4-7 cleared). 0: failed, slot closed (a failed read sends no write). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_origin_use(intptr_t *slot, int32_t use) BOARDLINK_NOEXCEPT;

/** Stores the step-to-pulse factor (default 4.0) for later horizontal moves; sends nothing and does
 *  not look at the slot. Never 0. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_step_to_mulse(intptr_t *slot, float factor) BOARDLINK_NOEXCEPT;

/** Stores the horizontal speed-up steps (default 23) for later horizontal moves; sends nothing and
 *  does not look at the slot. Never 0. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_horz_speedup_steps(intptr_t *slot, int32_t steps) BOARDLINK_NOEXCEPT;

/** Stores the vertical speed-up steps (default 60); no move reads it. Sends nothing. Never 0. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_vert_speedup_steps(intptr_t *slot, int32_t steps) BOARDLINK_NOEXCEPT;

/** Does nothing and returns 1; any arguments are ignored. Never 0. */
BOARDLINK_DEPRECATED("does nothing: the library resets only the step and pulse counters "
                     "(cpu_usb_steps_reset, cpu_usb_mulse_reset)")
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_y_motor_mulse_reset(intptr_t *slot, ...) BOARDLINK_NOEXCEPT;

/** Does nothing and returns 1; any arguments are ignored. Never 0. */
BOARDLINK_DEPRECATED("does nothing: the library resets only the step and pulse counters "
                     "(cpu_usb_steps_reset, cpu_usb_mulse_reset)")
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_z_motor_mulse_reset(intptr_t *slot, ...) BOARDLINK_NOEXCEPT;

/** Does nothing and returns 1; any arguments are ignored. Never 0. */
BOARDLINK_DEPRECATED("does nothing: remove the call (cpu_usb_set_origin_use switches the "
                     "origin-use bit)")
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_singal_use(intptr_t *slot, ...) BOARDLINK_NOEXCEPT;

/* ---- Printhead parameter blocks -----------------------------------------------------------
 * A block holds one digit triple per value: the hundreds, tens and units of the value, each
 * plus 0x30 and cut to 8 bits (so 0..999 travel as ASCII digits; other values wrap the same
 * way). Reads decode each triple as 100*b0 + 10*b1 + b2 - 5328 and store into the caller's array
 * only after a successful request; a triple the board leaves out (a short reply) reads as 0.
 * The 24-value exports transfer the first 48 bytes of their 72-byte block, the length the board
 * takes in one request: values 17 to 24 are not sent, and reads store 0 in elements 16 to 23. */

/** Register 0x12, write the 18-byte block of values[0..5]. 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_printhead_param(intptr_t *slot, const int32_t *values) BOARDLINK_NOEXCEPT;

/** Register 0x12, read the 18-byte block into values[0..5]. 0: failed, slot closed (values[] keeps
 *  what it held). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_printhead_param(intptr_t *slot, int32_t *values) BOARDLINK_NOEXCEPT;

/** Register 0x13, read the 18-byte temperature block into values[0..5]. 0: failed, slot closed
 *  (values[] keeps what it held). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_printhead_tempreture(intptr_t *slot, int32_t *values) BOARDLINK_NOEXCEPT;

/** Register 0x14, read the 18-byte pressure block into values[0..5]. 0: failed, slot closed
 *  (values[] keeps what it held). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_printhead_pressure(intptr_t *slot, int32_t *values) BOARDLINK_NOEXCEPT;

/** Register 0x12, write the 36-byte block of values[0..11]. 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_printhead_param_12(intptr_t *slot, const int32_t *values) BOARDLINK_NOEXCEPT;

/** Register 0x12, read the 36-byte block into values[0..11]. 0: failed, slot closed (values[] keeps
 *  what it held). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_printhead_param_12(intptr_t *slot, int32_t *values) BOARDLINK_NOEXCEPT;

/** Register 0x13, read the 36-byte temperature block into values[0..11]. 0: failed, slot closed
 *  (values[] keeps what it held). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_printhead_tempreture_12(intptr_t *slot, int32_t *values) BOARDLINK_NOEXCEPT;

/** Register 0x14, read the 36-byte pressure block into values[0..11]. 0: failed, slot closed
 *  (values[] keeps what it held). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_printhead_pressure_12(intptr_t *slot, int32_t *values) BOARDLINK_NOEXCEPT;

/** Register 0x12, write 48 bytes of the block of values[0..23] (values[0..15] reach the board).
 *  0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_printhead_param_24(intptr_t *slot, const int32_t *values) BOARDLINK_NOEXCEPT;

/** Register 0x12, read 48 bytes into values[0..15]; values[16..23] are set to 0.
 *  0: failed, slot closed (values[] keeps what it held). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_printhead_param_24(intptr_t *slot, int32_t *values) BOARDLINK_NOEXCEPT;

/** Register 0x13, read 48 bytes of temperatures into values[0..15]; values[16..23] are set to 0.
 *  0: failed, slot closed (values[] keeps what it held). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_printhead_tempreture_24(intptr_t *slot, int32_t *values) BOARDLINK_NOEXCEPT;

/** Register 0x14, read 48 bytes of pressures into values[0..15]; values[16..23] are set to 0.
 *  0: failed, slot closed (values[] keeps what it held). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_printhead_pressure_24(intptr_t *slot, int32_t *values) BOARDLINK_NOEXCEPT;

/** Register 0x21, write 48 bytes of the setpoint block of values[0..23] (values[0..15] reach the
 *  board). 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_printhead_tempreture(intptr_t *slot, const int32_t *values) BOARDLINK_NOEXCEPT;

/** Does nothing and returns 1; any arguments are ignored. Never 0. */
BOARDLINK_DEPRECATED("does nothing: call cpu_usb_get_printhead_param_24 (the board takes 16 values"
                     " in one block)")
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_printhead_param_48(intptr_t *slot, ...) BOARDLINK_NOEXCEPT;

/** Does nothing and returns 1; any arguments are ignored. Never 0. */
BOARDLINK_DEPRECATED("does nothing: call cpu_usb_get_printhead_pressure_24 (the board takes 16 "
                     "values in one block)")
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_printhead_pressure_48(intptr_t *slot, ...) BOARDLINK_NOEXCEPT;

/** Does nothing and returns 1; any arguments are ignored. Never 0. */
BOARDLINK_DEPRECATED("does nothing: call cpu_usb_get_printhead_tempreture_24 (the board takes 16 "
                     "values in one block)")
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_printhead_tempreture_48(intptr_t *slot, ...) BOARDLINK_NOEXCEPT;

/** Does nothing and returns 1; any arguments are ignored. Never 0. */
BOARDLINK_DEPRECATED("does nothing: call cpu_usb_set_printhead_param_24 (the board takes 16 values"
                     " in one block)")
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_printhead_param_48(intptr_t *slot, ...) BOARDLINK_NOEXCEPT;

/** Does nothing and returns 1; any arguments are ignored. Never 0. */
BOARDLINK_DEPRECATED("does nothing: call cpu_usb_set_printhead_tempreture (the board takes 16 "
                     "values in one block)")
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_printhead_tempreture_48(intptr_t *slot, ...) BOARDLINK_NOEXCEPT;

/* ---- Machine settings ------------------------------------------------------------------- */

/** Register 0x0C, write 1 byte: the output bit mask 0x01 << (bit AND 31) within 8 bits (0..7 give
 *  0x01..0x80, 8..31 give 0x00). 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_low_bits(intptr_t *slot, int32_t bit) BOARDLINK_NOEXCEPT;

/** Register 0x0D, write the low byte of `value`, then read 1 byte back (not passed on).
 *  0: failed, slot closed (when only the read failed, the write has reached the board). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_freq_num(intptr_t *slot, int32_t value) BOARDLINK_NOEXCEPT;

/** Register 0x15, write the flash frequency as 4 bytes. 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_flash_freq(intptr_t *slot, int32_t freq) BOARDLINK_NOEXCEPT;

/** Register 0x13, write 1 byte: 0x01 when `flag` is 0, else 0x00 (the board's flag is inverted).
 *  0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_speed_control(intptr_t *slot, int32_t flag) BOARDLINK_NOEXCEPT;

/** Register 0x14, write 4 bytes: 406435 / divisor, truncated toward zero. 0 with the slot open: a
 *  divisor of 0 has no quotient, so nothing is sent and the board keeps its time speed
 *  (BOARDLINK_FAILURE_BAD_ARGUMENT). Otherwise 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_time_speed(intptr_t *slot, int32_t divisor) BOARDLINK_NOEXCEPT;

/** Register 0x18, write the low byte of the light count. 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_light_num(intptr_t *slot, int32_t count) BOARDLINK_NOEXCEPT;

/** Register 0x19, write the low 16 bits of the light distance (2 bytes). 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_light_distance(intptr_t *slot, int32_t distance) BOARDLINK_NOEXCEPT;

/** Register 0x1A, write `first` (4 bytes); only if that succeeded, register 0x1B, write `second`.
 *  0: failed, slot closed (when only the second write failed, `first` has reached the board). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_UV1_distance(intptr_t *slot, int32_t first, int32_t second) BOARDLINK_NOEXCEPT;

/** Register 0x1C, write `first` (4 bytes); only if that succeeded, register 0x1D, write `second`.
 *  0: failed, slot closed (when only the second write failed, `first` has reached the board). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_UV2_distance(intptr_t *slot, int32_t first, int32_t second) BOARDLINK_NOEXCEPT;

/** Register 0x0D, write the low byte of the print resolution. 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_928_print_dpi(intptr_t *slot, int32_t dpi) BOARDLINK_NOEXCEPT;

/** Register 0x0E, write the low byte of the print mode. 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_928_print_mode(intptr_t *slot, int32_t mode) BOARDLINK_NOEXCEPT;

/** Register 0x18, write the low byte of the machine type. 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_928_machine_type(intptr_t *slot, int32_t type) BOARDLINK_NOEXCEPT;

/** Does nothing and returns 1; any arguments are ignored. Never 0. */
BOARDLINK_DEPRECATED("does nothing: cpu_usb_read_register(slot, BOARDLINK_REG_OUTPUTS, &byte) "
                     "reads the switched outputs")
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_low_bits(intptr_t *slot, ...) BOARDLINK_NOEXCEPT;

/** Does nothing and returns 1; any arguments are ignored (not cpu_usb_set_UV1_distance). Never 0.
 */
BOARDLINK_DEPRECATED("does nothing: call cpu_usb_set_UV1_distance")
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_uv_1_distance(intptr_t *slot, ...) BOARDLINK_NOEXCEPT;

/** Does nothing and returns 1; any arguments are ignored (not cpu_usb_set_UV2_distance). Never 0.
 */
BOARDLINK_DEPRECATED("does nothing: call cpu_usb_set_UV2_distance")
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_uv_2_distance(intptr_t *slot, ...) BOARDLINK_NOEXCEPT;

/** Does nothing and returns 1; any arguments are ignored. Never 0. */
BOARDLINK_DEPRECATED("does nothing: the lamp levels are set with cpu_usb_set_uv_lamp_high_Left and"
                     " cpu_usb_set_uv_lamp_high_right")
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_uv_command(intptr_t *slot, ...) BOARDLINK_NOEXCEPT;

/* ---- Maintenance and peripherals ----------------------------------------------------------
 * Register 0x0C holds the switched outputs. Every export here but cpu_usb_set_cizhuangji_clean
 * writes the whole byte, replacing what another export put there. */

/** Register 0x0C, write 0x01 when the low byte of `on` is nonzero, else 0x00 (256 switches the pump
 *  off). 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_pump1(intptr_t *slot, int32_t on) BOARDLINK_NOEXCEPT;

/** The same operation as cpu_usb_set_pump1(): register 0x0C, 0x01 or 0x00 by the low byte.
 *  0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_pump2(intptr_t *slot, int32_t on) BOARDLINK_NOEXCEPT;

/** Register 0x0C, write 0x82 when `on` is nonzero, else 0x80. 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_pump3(intptr_t *slot, int32_t on) BOARDLINK_NOEXCEPT;

/** Register 0x0C, write 0x80 when `value` is 0, else 0x00. 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_cut_down(intptr_t *slot, int32_t value) BOARDLINK_NOEXCEPT;

/** Sets *state to 0, then register 0x0B, read 1 byte; stores its bit 7 (ink state).
 *  0: failed, slot closed (*state stays 0). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_ink_state(intptr_t *slot, int32_t *state) BOARDLINK_NOEXCEPT;

/** Register 0x0C, write 0x80; pause 1000 ms without the request lock; write 0x00.
 *  0: failed, slot closed (when the second write failed, the 0x80 stays on the board). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_reset_ink_state(intptr_t *slot) BOARDLINK_NOEXCEPT;

/** Register 0x10, write 0x01 (clean); with `value` 0 sends nothing and returns 1.
 *  0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_hj_set_printer_clean(intptr_t *slot, int32_t value) BOARDLINK_NOEXCEPT;

/** Register 0x10, write 0x02 (off); with `value` 0 sends nothing and returns 1.
 *  0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_hj_set_printer_off(intptr_t *slot, int32_t value) BOARDLINK_NOEXCEPT;

/** Register 0x11, read 1 byte straight into *busy: the cleaning busy byte. 0: failed, slot closed
 *  (*busy undefined). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_hj_get_printer_clean_busy(intptr_t *slot, uint8_t *busy) BOARDLINK_NOEXCEPT;

/** Register 0x0C, read 1 byte, write it back with bit 0 (the cleaning bit) set when `on` is
 *  nonzero, cleared when it is 0. 0: failed, slot closed (a failed read sends no write). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_cizhuangji_clean(intptr_t *slot, int32_t on) BOARDLINK_NOEXCEPT;

/** Register 0x0B, read 1 byte. Returns 1 while cleaning is busy (bit 0 clear). 0: not busy
 *  (BOARDLINK_FAILURE_NONE, slot open) or failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_cizhuangji_clean_busy(intptr_t *slot) BOARDLINK_NOEXCEPT;

/** Register 0x17, read 1 byte; put `level` (0..3) into bits 4-5, or leave the byte as read for any
 *  other level; write the byte back. 0: failed, slot closed (a failed read sends no write). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_uv_lamp_high_Left(intptr_t *slot, int32_t level) BOARDLINK_NOEXCEPT;

/** Register 0x17, read 1 byte; put `level` (0..3) into bits 6-7, or leave the byte as read for any
 *  other level; write the byte back. 0: failed, slot closed (a failed read sends no write). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_uv_lamp_high_right(intptr_t *slot, int32_t level) BOARDLINK_NOEXCEPT;

/** Does nothing and returns 1; any arguments are ignored. Never 0. */
BOARDLINK_DEPRECATED("does nothing: remove the call")
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_cizhuangji_will_print(intptr_t *slot, ...) BOARDLINK_NOEXCEPT;

/** Does nothing and returns 1; any arguments are ignored. Never 0. */
BOARDLINK_DEPRECATED("does nothing: remove the call")
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_cizhuangji_online(intptr_t *slot, ...) BOARDLINK_NOEXCEPT;

/** Does nothing and returns 1; any arguments are ignored. Never 0. */
BOARDLINK_DEPRECATED("does nothing: remove the call")
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_cizhuangji_print_flag(intptr_t *slot, ...) BOARDLINK_NOEXCEPT;

/* ---- Board status and identity -------------------------------------------------------------
 * Register 0x0E reads as the machine mode byte: bits 0-1 language mode, bits 2-3 machine length,
 * bit 4 picture begin/end exchange flag, bits 5-7 machine version. Each read export stores
 * exactly one byte at the address it is given; after a failure that byte is undefined. */

/** Register 0x0E, read 1 byte straight into *mode: the whole machine mode byte.
 *  0: failed, slot closed (the byte is undefined). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_machine_mode(intptr_t *slot, uint8_t *mode) BOARDLINK_NOEXCEPT;

/** Register 0x0E, read 1 byte into *language and keep bits 0-1 (0..3). 0: failed, slot closed (the
 *  byte is undefined). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_language_mode(intptr_t *slot, uint8_t *language) BOARDLINK_NOEXCEPT;

/** Register 0x0E, read 1 byte into *length and keep bits 2-3, shifted down (0..3).
 *  0: failed, slot closed (the byte is undefined). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_board_machine_length(intptr_t *slot, uint8_t *length) BOARDLINK_NOEXCEPT;

/** Register 0x0E, read 1 byte into *flag and keep bit 4, shifted down (0 or 1).
 *  0: failed, slot closed (the byte is undefined). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_board_picbegin_picend_change(intptr_t *slot, uint8_t *flag) BOARDLINK_NOEXCEPT;

/** Register 0x0E, read 1 byte into *version and keep bits 5-7, shifted down (0..7).
 *  0: failed, slot closed (the byte is undefined). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_board_machine_version(intptr_t *slot, uint8_t *version) BOARDLINK_NOEXCEPT;

/** Register 0x0E, read 1 byte and discard it: the presence check. Returns the request's own nonzero
 *  result when the board answers (test it for nonzero, not for 1). 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_adjust_device_in(intptr_t *slot) BOARDLINK_NOEXCEPT;

/** Register 0x80, read 1 byte straight into *state: the key state byte. 0: failed, slot closed (the
 *  byte is undefined). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_key_state(intptr_t *slot, uint8_t *state) BOARDLINK_NOEXCEPT;

/** Register 0x80, write 0x00: clears the key state. 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_reset_key_state(intptr_t *slot) BOARDLINK_NOEXCEPT;

/** Register 0x81, write the low byte of the printer state. 0: failed, slot closed. */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_printer_state(intptr_t *slot, int32_t state) BOARDLINK_NOEXCEPT;

/** Register 0x0F, read 1 byte straight into *ready: the printer-ready byte. 0: failed, slot closed
 *  (the byte is undefined). */
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_printer_ready(intptr_t *slot, uint8_t *ready) BOARDLINK_NOEXCEPT;

/* ---- Extensions --------------------------------------------------------------------------
 * Not part of the board's own set of exports: they tell a host about the library itself. A host
 * that must also run with a library older than version 1.1 looks them up at run time
 * (GetProcAddress, dlsym) instead of linking them. */

/** A version number as boardlink_version() gives it: major, minor and patch in one int. */
#define BOARDLINK_MAKE_VERSION(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
/** The version this header describes. */
#define BOARDLINK_VERSION BOARDLINK_MAKE_VERSION(BOARDLINK_VERSION_MAJOR, BOARDLINK_VERSION_MINOR, BOARDLINK_VERSION_PATCH)

/** Why an export failed, as boardlink_last_failure() gives it. */
#define BOARDLINK_FAILURE_NONE 0               /**< the last 0 was no failure: a clear status bit, say */
#define BOARDLINK_FAILURE_SLOT_CLOSED 1        /**< the slot held 0 (never opened, or closed before): nothing was sent */
#define BOARDLINK_FAILURE_DRIVER_REFUSED 2     /**< the driver refused a call; the system's error code says why */
#define BOARDLINK_FAILURE_FIFO_TIME_LIMIT 3    /**< the FIFO wait reached BOARDLINK_FIFO_WAIT_LIMIT_MS */
#define BOARDLINK_FAILURE_FIFO_FAILED_READS 4  /**< the FIFO wait had BOARDLINK_FIFO_WAIT_FAILED_READS failed reads in a row */
#define BOARDLINK_FAILURE_CLOSED_DURING_WAIT 5 /**< another thread closed the slot during the FIFO wait */
#define BOARDLINK_FAILURE_NO_SHARED_BUFFER 6   /**< the driver gave no shared transfer buffer */
#define BOARDLINK_FAILURE_COPY_TOO_LARGE 7     /**< the copy is larger than the shared transfer buffer (the simulator only: the board's driver does not say its size) */
#define BOARDLINK_FAILURE_NO_DEVICE 8          /**< open_usb_board_seiko could not open the device; the system's error code says why */
#define BOARDLINK_FAILURE_BAD_ARGUMENT 9       /**< an argument the library does not send: a negative copy length, a time speed of 0 */

/** The library's version, BOARDLINK_MAKE_VERSION(major, minor, patch): 0x010100 for 1.1.0. Never 0.
 */
BOARDLINK_API int32_t BOARDLINK_CALL boardlink_version(void) BOARDLINK_NOEXCEPT;

/** 1 in the simulator build (the simulated board); 0 in the board's DLL, which is no failure. */
BOARDLINK_API int32_t BOARDLINK_CALL boardlink_is_simulator(void) BOARDLINK_NOEXCEPT;

/** Why the last export on the calling thread that returned 0 (or a handle or address of 0) did: a
 *  BOARDLINK_FAILURE_ value, BOARDLINK_FAILURE_NONE (0) when that 0 was no failure (a clear status
 *  bit). Stores the system's error code into *system_error when it is not null (0 when there is
 *  none): a Windows error code such as 31 (ERROR_GEN_FAILURE); the simulator gives the code a real
 *  driver would. Ask right after the 0: an export that succeeds leaves the last answer as it was,
 *  and every thread has its own. Never fails; touches no slot. */
BOARDLINK_API int32_t BOARDLINK_CALL boardlink_last_failure(uint32_t *system_error) BOARDLINK_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* BOARDLINK_H */
