// The simulated driver and board: what every simulated build has, the simulator DLL included.
// It opens "\\.\EZUSB-0", answers the driver's control codes, keeps register contents (in the
// behavioural board model, or as plain memory), owns the shared transfer buffer and keeps the
// board's clock. It uses no C++ runtime beyond the headers, so the simulator DLL ships as lean as
// the board's.
//
// The test builds watch and steer it through an observer (board_sim.cpp): recording, scripted
// answers and injected faults live there, not here. What a setting file asks for lives here: faults
// on cue (a request by count, by register or after a time fails; the board vanishes and comes
// back), the real clock's request time (slept off, not spun), and the host checks, which report the
// host's mistakes on stderr and in the trace.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board_model.h"
#include "wire.h"

namespace boardsim::core {

// The driver speaks the library's own codes: one definition of each, in wire.h.
using boardlink::wire::kBufferAddressCode;
using boardlink::wire::kDmaBeginCode;
using boardlink::wire::kDmaEndCode;
using boardlink::wire::kVendorRequestCode;
inline constexpr uint8_t kRegisterRequestCode = boardlink::wire::kRegisterRequest;
// A control transfer's wLength is 16 bits: no request can carry more.
inline constexpr uint32_t kMaxTransfer = 0xFFFF;

// One driver call as it happened, for the observer.
struct call_view {
    uint64_t sequence;
    intptr_t handle;
    uint32_t code;
    const uint8_t* input;
    uint32_t input_size;
    uint32_t output_size;
    const uint8_t* data;  // request write: the bytes sent; request read: the bytes delivered;
    uint32_t data_size;   // buffer address: the address bytes returned
    bool ok;
    bool lock_held;  // the caller held the library's request lock
    uint64_t time_us;
};

// Everything the test builds hook into. Every function is called with the board's state lock
// held, except before_request and after_request, which bracket a vendor request outside it.
struct observer {
    void (*before_request)();
    void (*after_request)();
    // An open attempt of `path`; return false to refuse it (the device cannot be opened).
    bool (*allow_open)(const char* path);
    void (*opened)(intptr_t handle);
    void (*close_called)(intptr_t handle, bool was_open);
    void (*paused)(uint32_t ms, bool lock_held);
    // Whether call `sequence` fails by injection.
    bool (*injected_fault)(uint64_t sequence, uint32_t code, const uint8_t* input, uint32_t input_size);
    // A scripted answer for a read of (request, number): fills `out` and sets `delivered`.
    bool (*scripted_read)(uint8_t request, uint16_t number, uint8_t* out, uint32_t size, uint32_t& delivered);
    void (*call)(const call_view& call);
};

void set_observer(const observer* watcher);

// The driver's operations (simulated_driver.cpp makes them the platform's). Each failure gives the
// Windows error code a real driver would.
intptr_t open(const char* path, uint32_t& error);
// `returned`: the bytes a read delivered, the address's bytes, or a write's whole length.
bool control(intptr_t handle, uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
             uint32_t& returned, uint32_t& error);
int32_t close(intptr_t handle, uint32_t& error);
// How many bytes of the shared buffer lie from `address` to its end; SIZE_MAX for an address that is
// not in it.
std::size_t buffer_room(const void* address);
void pause(uint32_t ms);
uint32_t now_ms();

// The simulator library sets its board up at its first call rather than while it is being loaded
// (the setting file is read then; a Windows DLL must not read files under the loader lock).
// `start` runs once, on the first thread that calls set_up_now (the first export call) or reaches
// the driver; the others wait for it. Test builds leave it unset and steer the board themselves.
void start_on_first_use(void (*start)());
// Runs the start now unless it has run: at the first export call, before that call is traced.
void set_up_now() noexcept;
// Forgets that the board was started, for a host that frees the simulator DLL.
void forget_start();

// Everything below takes the state lock itself.

// Back to a fresh board: plain-memory registers, virtual clock, 1 MiB buffer.
void reset();

void set_request_cost_us(uint64_t microseconds);
uint64_t now_us();
uint64_t call_count();

// The shared transfer buffer. False when that much memory cannot be had (the old buffer stays).
bool set_buffer(std::size_t size, bool available = true);
// Copies up to `length` bytes from `offset` into `out`; returns how many.
std::size_t read_buffer(std::size_t offset, uint8_t* out, std::size_t length);

// Plain-memory registers (used while the model is off, and always for the other request codes).
bool set_register(uint8_t request, uint16_t number, const uint8_t* bytes, std::size_t size);
// Copies the content into `out` (up to `size` bytes); returns its whole length, or -1 when the
// register was never written.
long register_content(uint8_t request, uint16_t number, uint8_t* out, std::size_t size);

// A setting file's model, presence, clock, request cost and buffer size, all or nothing: false
// (and the board unchanged) when the shared buffer cannot be had.
bool apply(sim_settings settings);

// Says what the host checks found and have not said yet (stderr and the trace): after a request
// has left the request lock. Takes the state lock itself; call it with no lock held.
void say_host_checks();

// The end of a session with the host checks on (the library unloaded): says what they have not said
// yet, then writes the checks' end in this process into the trace alone, after every other line of
// the session, so that a reader (`boardctl check`) knows the session's trace is whole. A trace that
// lost lines (its file could not be written) gets no end. Call it with no lock held.
void end_host_checks();

// Frees every block the board holds: the buffer, the registers, the model. For a host that frees
// the simulator DLL.
void release();

}  // namespace boardsim::core
