// The port: the one seam between the portable core and the platform.
//
// The core builds every byte itself (control request blocks, move blocks, digit triples) and
// hands the port nothing but finished buffers. A port is a table of named operations shaped
// like the driver interface the core needs; exactly one port is linked into a build:
//   port_windows.cpp    kernel32 and the EZ-USB driver (the DLL users receive)
//   sim/port_simulated.cpp  a virtual driver and board in process memory (tests, the simulator)
#pragma once

#include <cstdint>

namespace boardlink {

struct board_port {
    // Opens the device at `path` (a Win32 device path such as "\\.\EZUSB-0") for synchronous
    // I/O. Returns a nonzero handle, or 0 when the device cannot be opened. The caller owns the
    // handle and gives it back through close_device.
    intptr_t (*open_device)(const char* path);

    // One synchronous device-control call with control code `code` on `handle`. The driver reads
    // `in_size` bytes at `in` and reads or fills `out_size` bytes at `out` (for the vendor request
    // code the data buffer is always the output buffer, in both directions). Both buffers are the
    // caller's and are not kept past the call; either may be null when its size is 0. Returns
    // true when the driver completed the call; the count of bytes moved is not reported.
    bool (*device_control)(intptr_t handle, uint32_t code, const void* in, uint32_t in_size,
                           void* out, uint32_t out_size);

    // Closes a handle from open_device. Returns nonzero when the handle was closed.
    int32_t (*close_device)(intptr_t handle);

    // Blocks the calling thread for `ms` milliseconds.
    void (*pause_ms)(uint32_t ms);

    // A millisecond tick for the limits of waits: its origin is arbitrary and it wraps at 2^32
    // (every 49.7 days), so only the unsigned difference of two ticks means anything.
    uint32_t (*now_ms)();

    // The request lock: one process-wide mutual exclusion, ready from load to unload, never
    // recursive. Held around the driver call of each single control request.
    void (*lock)();
    void (*unlock)();
};

// The port linked into this build.
extern const board_port active_port;

}  // namespace boardlink
