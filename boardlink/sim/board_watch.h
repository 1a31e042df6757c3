// The simulated board as the tests see it: a virtual EZ-USB driver and controller board in process
// memory (board_driver.h) with a watcher on top that records every call, scripts the board's
// answers and injects faults. Test builds only: the library itself never calls this, and the
// simulator DLL ships without it.
//
// All functions are safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board_driver.h"


namespace boardsim {

using core::kBufferAddressCode;
using core::kDmaBeginCode;
using core::kDmaEndCode;
using core::kRegisterRequestCode;
using core::kVendorRequestCode;

enum class direction : uint8_t { write = 0, read = 1 };

// One device-control call as the driver received it.
struct driver_call {
    uint64_t sequence = 0;        // 1 for the first call after reset(), counting every call
    intptr_t handle = 0;          // the handle the call was made on
    uint32_t code = 0;            // the driver control code
    std::vector<uint8_t> input;   // the input buffer (the control request block for a request)
    uint32_t output_size = 0;     // size of the output buffer (the transfer length of a request)
    std::vector<uint8_t> data;    // request write: the bytes sent; request read: the bytes the
                                  // board delivered; buffer address: the address bytes returned
    bool ok = false;              // what the driver reported
    bool lock_held = false;       // the caller held the library's request lock during the call
    uint64_t time_us = 0;         // the board's clock when the call arrived

    bool is_request() const { return code == kVendorRequestCode && input.size() == 10; }
    // Fields of the control request block (meaningful when is_request()).
    uint8_t block_direction() const { return input[0]; }
    uint8_t request_code() const { return input[4]; }
    uint16_t value() const { return static_cast<uint16_t>(input[6] | input[7] << 8); }
    bool is_read() const { return block_direction() == 1; }
};

// Forgets everything: traffic, scripts, faults, register contents, open handles, the clock,
// the shared buffer's contents and the settings below, which return to their defaults.
void reset();

// ---- Watching ------------------------------------------------------------------------------

std::vector<driver_call> calls();     // every device-control call recorded, in order
void clear_calls();                   // forgets the recorded calls; counting goes on
std::vector<driver_call> requests();  // only the vendor control requests
uint64_t call_count();

struct open_record {
    intptr_t handle;
    bool closed;
    unsigned close_calls;  // how often close was called on this handle
};
std::vector<open_record> opens();     // every handle opened since reset(), in order
std::vector<std::string> open_paths();  // the device path of every open attempt
unsigned open_handle_count();         // handles opened and not yet closed

struct pause_record {
    uint32_t ms;
    bool lock_held;
};
std::vector<pause_record> pauses();

// The most vendor requests that were ever inside the driver at the same time.
unsigned max_concurrent_requests();

// One driver call as a line:
//   "W 17 E8 03 D0 07"   register request, write, register 0x17, the bytes sent
//   "R 0A/1"             register request, read of 1 byte of register 0x0A
//   "B9 W 0005 01 02"    another request code, with the 16-bit value field
//   "DMA begin", "DMA end", "BUF"   the image path's driver codes
// A call the driver failed ends in " !".
std::string describe(const driver_call& call);
std::string hex_bytes(const std::vector<uint8_t>& data);  // " E8 03": a blank before each byte
std::vector<std::string> describe(const std::vector<driver_call>& calls);

// ---- Scripting the board --------------------------------------------------------------------

// The next read of (request code, number) answers these bytes instead of the register's content.
// Fewer bytes than asked make a short reply; more are cut to the length asked. Answers queue.
void script_read(uint8_t request, uint16_t number, std::vector<uint8_t> bytes);

// Sets the content of (request code, number) that reads answer when nothing is scripted. Every
// write also stores its bytes there. A register never written reads as zeros.
void set_register(uint8_t request, uint16_t number, std::vector<uint8_t> bytes);
std::vector<uint8_t> register_content(uint8_t request, uint16_t number);

// The shared transfer buffer the driver exposes (1 MiB unless set). With `available` false the
// buffer address code answers 0.
void set_buffer(std::size_t size, bool available = true);
std::vector<uint8_t> buffer_content(std::size_t offset, std::size_t length);

// Virtual time each vendor request takes on the board's clock (125 us unless set: one USB 2.0
// high-speed microframe). Pauses advance the clock by their length and return at once.
void set_request_cost_us(uint64_t microseconds);
uint64_t now_us();

// ---- Faults ----------------------------------------------------------------------------------

void refuse_open(bool refuse);                // the device cannot be opened
void fail_call(uint64_t n);                   // the nth call from now fails (1 = the next call)
void fail_from_call(uint64_t n);              // the nth call from now and every later one fail
void fail_register(uint8_t request, uint16_t number, direction dir);  // every such request fails
void fail_code(uint32_t code);                // every call with this control code fails

}  // namespace boardsim
