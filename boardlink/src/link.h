// The board link: the one request primitive, the failure convention and the register helpers
// that every family's exports are written with.
#pragma once

#include <atomic>
#include <cstdint>

#include "boardlink.h"
#include "platform.h"
#include "registers.h"
#include "trace.h"
#include "wire.h"

namespace boardlink {

// The handle in the slot, or 0 when the slot is closed or its address is null. The slot is the
// host's variable; the library reads it, and clears it, with single atomic accesses.
inline intptr_t load_slot(intptr_t* slot) noexcept {
    return slot == nullptr ? 0 : std::atomic_ref<intptr_t>(*slot).load(std::memory_order_acquire);
}

// The same, seen by the trace while it is on, so it shows the slot only when the export has read it.
inline intptr_t slot_handle(intptr_t* slot) noexcept {
    const intptr_t handle = load_slot(slot);
    if (trace::on()) [[unlikely]]
        trace::slot_read(slot, handle);
    return handle;
}

// Why an export returns 0, for boardlink_last_failure(): noted on the way out of a failure (a reason
// other than BOARDLINK_FAILURE_NONE). The trace, when on, is told, so that the call's line shows the
// reason this call noted.
inline void note_failure(uint32_t reason, uint32_t system_error = 0) noexcept {
    platform::set_failure(reason, system_error);
    if (trace::on()) [[unlikely]]
        trace::failure_noted();
}

// On the way out of a 0 that is no failure (a clear status bit): the answer is BOARDLINK_FAILURE_NONE,
// so it always belongs to the last 0. The store is written only when it holds a failure; otherwise
// it is only read. A call that succeeds touches it on no platform.
inline void note_no_failure() noexcept { platform::clear_failure(); }

// A status bit as an export's result: 0 is a clear bit here, not a failure.
inline int32_t bit_result(bool set) noexcept {
    if (!set) note_no_failure();
    return set ? 1 : 0;
}

// What one control request came to: whether the driver completed it, the handle it was sent on (0
// when the slot was closed and nothing was sent) and, when the driver refused it, the system's
// error code. A failure remembers its handle so that the failure convention closes that handle and
// no other.
// (Sixteen bytes at most, the handle first: the x86-64 System V convention (Linux) returns it in two
// registers. The Windows conventions, 32-bit and 64-bit, return a structure of more than 8 bytes in
// memory the caller provides, so there it is stored and loaded again: a few instructions beside a
// USB transfer.)
struct request_outcome {
    intptr_t handle = 0;
    uint32_t error = 0;
    bool done = false;

    explicit operator bool() const noexcept { return done; }
};

// Sends one vendor control request: the low byte of `request`, the low 16 bits of `reg` as the
// value field, the low byte of `direction` (0 write, 1 read), and `length` bytes at `data` as
// the data stage. Done when the driver completed it; not done when it did not or the slot is
// closed, in which case nothing was sent and the lock was not taken. Makes no retry and does
// not compare the bytes moved with `length`: a short read leaves the rest of `data` unchanged.
request_outcome board_control_request(intptr_t* slot, uint32_t request, uint32_t reg, uint32_t direction,
                                      void* data, uint32_t length) noexcept;

// Every driver call of the library outside a control request goes through here (the DMA and buffer
// codes, which take no lock): one device-control call with its control code and buffers, traced
// while the trace is on. True when the driver completed the call.
inline platform::driver_result driver_control(intptr_t handle, uint32_t code, const void* in, uint32_t in_size,
                                              void* out, uint32_t out_size) noexcept {
    if (!trace::on()) [[likely]]
        return platform::device_control(handle, code, in, in_size, out, out_size);
    trace::before_driver_call();
    const platform::driver_result result = platform::device_control(handle, code, in, in_size, out, out_size);
    trace::driver_call(code, in, in_size, out, out_size, result.returned, result.done);
    trace::after_driver_call();
    return result;
}

// Closes the handle in the slot and stores 0 there; returns the close's result, 0 for a closed
// slot. The handle is taken out of the slot in one exchange, so when two threads close one slot
// at once, exactly one of them closes the handle. Does not take the request lock.
int32_t close_board(intptr_t* slot) noexcept;

// The failure convention, in one place: close the board on this slot and return 0. Every export
// that follows it returns board_failed(slot, outcome) at its first failed request. The reason (a
// closed slot, or the driver's refusal with its error code) is noted for boardlink_last_failure().
//
// Only the handle the request failed on is closed, and the slot is cleared only while it still
// holds that handle (one compare-exchange). A host thread may close the slot and store a freshly
// opened handle while another thread's request is failing on the old one; that late failure
// must not close the new handle. When the host closed the slot itself, nothing is left to close.
int32_t board_failed(intptr_t* slot, const request_outcome& failed) noexcept;

// Register request (0xB8) helpers. They only send; the caller applies the failure convention.
inline request_outcome register_read(intptr_t* slot, uint8_t reg, void* data, uint32_t length) noexcept {
    return board_control_request(slot, wire::kRegisterRequest, reg, wire::kDirectionRead, data, length);
}

// The driver takes the data buffer as its output buffer in both directions; on a write it only
// reads from it, so the caller's const bytes are handed over as they are, without a copy.
inline request_outcome register_write(intptr_t* slot, uint8_t reg, const void* data, uint32_t length) noexcept {
    return board_control_request(slot, wire::kRegisterRequest, reg, wire::kDirectionWrite, const_cast<void*>(data),
                                 length);
}

inline request_outcome register_write_byte(intptr_t* slot, uint8_t reg, uint8_t value) noexcept {
    return register_write(slot, reg, &value, 1);
}

// Reads one byte of `reg` into `value`, which starts at 0 (a reply that delivers nothing leaves 0).
inline request_outcome register_read_byte(intptr_t* slot, uint8_t reg, uint8_t& value) noexcept {
    value = 0;
    return register_read(slot, reg, &value, 1);
}

// Whether a request failed, after applying the failure convention to it: an export returns 0 at
// its first failed request with `if (failed(slot, request)) return 0;`.
inline bool failed(intptr_t* slot, const request_outcome& sent) noexcept {
    if (sent) return false;
    board_failed(slot, sent);
    return true;
}

// 1 for a request that was done, the failure convention otherwise.
inline int32_t done_or_failed(intptr_t* slot, const request_outcome& sent) noexcept {
    return failed(slot, sent) ? 0 : 1;
}

// Read-modify-write of one register byte: read it, write `change(byte)` back. The library keeps
// no copy of any register, so every change starts from the board's own byte. The first failed
// request ends it under the failure convention (a failed read sends no write). The request lock
// is released between the two requests, as for every export of several requests.
template <typename Change>
int32_t rewrite_byte(intptr_t* slot, uint8_t reg, Change change) noexcept {
    uint8_t value = 0;
    if (failed(slot, register_read_byte(slot, reg, value))) return 0;
    return done_or_failed(slot, register_write_byte(slot, reg, change(value)));
}

// Exports made of one register write: 1 on success, the failure convention otherwise.
inline int32_t write_register_or_fail(intptr_t* slot, uint8_t reg, const void* data, uint32_t length) noexcept {
    return done_or_failed(slot, register_write(slot, reg, data, length));
}

inline int32_t write_byte_or_fail(intptr_t* slot, uint8_t reg, uint8_t value) noexcept {
    return write_register_or_fail(slot, reg, &value, 1);
}

inline int32_t write_int_or_fail(intptr_t* slot, uint8_t reg, int32_t value) noexcept {
    const auto bytes = wire::le32(value);
    return write_register_or_fail(slot, reg, bytes.data(), 4);
}

// Exports made of one register read into a buffer: 1 on success, the failure convention
// otherwise (the buffer then holds whatever the failed transfer left).
inline int32_t read_register_or_fail(intptr_t* slot, uint8_t reg, void* data, uint32_t length) noexcept {
    return done_or_failed(slot, register_read(slot, reg, data, length));
}

}  // namespace boardlink
