// Replay: the simulated board answers as a recorded board did. The recording is the library's own
// trace (boardlink/src/trace.h, formats 1 and 2) or a capture of the bus (USBPcap pcapng, usbmon
// pcap); it is read once into a compact list of recorded driver operations, identical ones in a row
// kept as one run with its count, a call repeated (a trace's repeat line) as one group of its
// operations with the number of times it was made, and the host's operations are matched against
// it in order.
//
// Like the rest of the simulated board this uses no C++ runtime beyond the headers: the list lives
// in the C heap, and the file comes from outside, so the reader checks every field and length and
// reports the first problem with its line or frame.
#pragma once

#include <cstddef>
#include <cstdint>

// Formats are checked as the C library that formats them reads them: MinGW's own, on Windows.
#if defined(__MINGW32__)
#define REPLAY_FORMAT(format_at, first_at) __attribute__((format(gnu_printf, format_at, first_at)))
#else
#define REPLAY_FORMAT(format_at, first_at) __attribute__((format(printf, format_at, first_at)))
#endif

namespace boardsim::replay {

// ---- The recording ------------------------------------------------------------------------------

enum class event_kind : uint8_t {
    open,     // the device opened (or not: `error`)
    close,    // the host closed a handle (close_usb_board on an open slot)
    request,  // a driver call: a vendor request, DMA begin or end, the buffer address
    group,    // the `length` events that follow, made `repeats` times in a row (a call repeated)
};

// One recorded driver operation, or a run of identical ones in a row, or the head of a group. The
// events of a group are operations and runs, never groups, and each round of it is made whole
// before the next: a group of N rounds stands for its events written out N times.
struct event {
    uint64_t repeats;   // the run's count, at least 1; a group: its rounds, at least 1
    uint64_t where;     // the trace line or capture frame it was read from (a run: its first)
    uint32_t code;      // the driver's control code (requests)
    uint32_t length;    // the transfer's length, or the driver call's size; a group: its events, at least 1
    uint32_t error;     // 0: done; else the system error code it failed with
    uint32_t returned;  // the bytes a read delivered (the length unless it answered short)
    uint32_t shown;     // the bytes known: a write's bytes, a read's answer (a trace shows 512 at most)
    uint32_t data_at;   // where they are in the recording's bytes
    uint16_t number;    // the register or parameter number
    uint8_t request_code;
    event_kind kind;
    bool read;
};

// The recorded operations of one session, in order, and the bytes they carry.
class recording {
public:
    recording() = default;
    ~recording();
    recording(recording&& other) noexcept;
    recording& operator=(recording&& other) noexcept;
    recording(const recording&) = delete;
    recording& operator=(const recording&) = delete;

    std::size_t count() const { return count_; }
    const event& at(std::size_t i) const { return events_[i]; }
    event& at(std::size_t i) { return events_[i]; }
    const uint8_t* bytes(const event& e) const { return bytes_ + e.data_at; }
    // A capture holds only the bus's transfers: no opens, closes, DMA or buffer address.
    bool from_capture() const { return capture_; }
    // The bytes the events carry, all together.
    std::size_t byte_count() const { return byte_count_; }

    // Appends an event with its bytes, or adds it to the run it continues (the same operation,
    // the same answer). False when the recording holds the most it may (or no memory is left).
    bool add(const event& e, const uint8_t* data);
    // Appends a group of `rounds` rounds of the `count` events `body` (operations or runs, 1 or more),
    // their bytes at their data_at in `bytes`, or adds the rounds to the group just before it when
    // that has the same events. False as add() is.
    bool add_group(uint64_t rounds, const event* body, uint32_t count, const uint8_t* bytes, uint64_t where);
    void set_capture(bool capture) { capture_ = capture; }
    void clear();

private:
    bool reserve(std::size_t events, std::size_t bytes);

    event* events_ = nullptr;
    std::size_t count_ = 0, capacity_ = 0;
    std::size_t groups_end_ = 0;  // past the last group's events: add() extends no run of a group's
    uint8_t* bytes_ = nullptr;
    std::size_t byte_count_ = 0, byte_capacity_ = 0;
    bool capture_ = false;
};

// The most a recording may hold: a session of more distinct requests is refused by the reader.
inline constexpr std::size_t kMostEvents = std::size_t{1} << 21;
inline constexpr std::size_t kMostBytes = std::size_t{32} << 20;

// ---- Reading one ----------------------------------------------------------------------------------

// Where the reader takes its bytes from: up to `size` bytes into `out`; the count, 0 at the end,
// or -1 with a reason.
struct byte_source {
    int64_t (*read)(void* context, char* out, uint32_t size, char* reason, uint32_t reason_size);
    void* context;
};

// Gets each problem as one line: "line 12: expected ..." or "frame 3 (byte 96): ...".
using problem_sink = void (*)(void* context, const char* message);

// Reads a trace or a capture (told by its first bytes) into `out`: the operations of session
// `session` (from 1; a session is one start of the library in a process, from its load line) of a
// trace, every board request of a capture. False, with the problem told to `sink`, for anything
// outside the formats, a session the file does not hold, or a recording larger than the most.
bool read_recording(byte_source source, uint32_t session, recording& out, problem_sink sink, void* context);

// The same from bytes in memory (the fuzzer's entry).
bool read_recording(const uint8_t* data, std::size_t size, uint32_t session, recording& out, problem_sink sink,
                    void* context);

// ---- Replaying it -------------------------------------------------------------------------------

// Replaying starts when the board is set up (sim_startup.cpp) and holds until it is released; the
// board driver asks it, with the board's state lock held, about each operation the host makes.
void start(recording r, const char* name);
void stop();
bool on();

// What replay makes of one operation.
struct answer {
    bool ok = false;
    uint32_t error = 0;     // when not ok
    uint32_t returned = 0;  // a read: the bytes delivered
    bool pass = false;      // the board answers it itself (the buffer address; a capture's DMA calls)
};

// The device opened: ok, or the error the open fails with.
answer open();
// A handle closed. `was_open`: it was one of the board's open handles.
answer close(bool was_open);
// One driver call. `in` holds the control block of a vendor request (or DMA begin's input); a
// vendor read's answer is written to `out`. The buffer address is left to the board: ok means it
// gives its own.
answer control(uint32_t code, const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t out_size);

// Writes the departure's comment into the trace once, when the caller holds no request lock.
void tell_trace();

// The error of a board that has vanished: ERROR_DEVICE_NOT_CONNECTED.
inline constexpr uint32_t kVanished = 1167;

}  // namespace boardsim::replay
