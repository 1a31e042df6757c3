// The behavioural board: what the simulated board does with the requests it takes, so that a
// host program sees a plausible machine. Registers keep what is written and answer reads by
// direction and length as the board does; moves run for a time that follows their length and
// speed; the FIFO prepares a short time after a reset; DMA end counts a page and a print;
// cleaning reports busy for a while; printhead blocks read as digit triples.
//
// The model knows nothing of locks, traffic or faults: the simulated driver calls it under its
// own lock with the board's clock, after faults and scripted answers have had their say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "byte_store.h"

namespace boardsim {

// A change the board makes by itself at a time of its own clock (the setting file's "at_ms" lines).
struct timed_change {
    enum kind : uint8_t { sensors, signals, temperature };
    uint64_t at_ms;  // board time since the board was set up
    kind what;
    uint8_t head;    // temperature: 0 for every head, else the head from 1 to 24
    int32_t value;
};

struct model_settings {
    uint8_t machine_mode = 0x00;   // register 0x0E as read
    uint8_t key_state = 0x00;      // register 0x80 as read, until the host clears it
    uint8_t printer_ready = 0x01;  // register 0x0F
    uint8_t sensors = 0x01;        // register 0x0B: bit 0 cleaning idle, bit 2 read-steps, bit 7 ink
    uint8_t signals = 0x00;        // bits 4 (right) and 5 (left) of register 0x03
    int32_t temperature = 40;      // printhead temperatures until setpoints are written
    int32_t pressure = 100;        // printhead pressures
    uint32_t fifo_prepare_ms = 20;
    uint32_t cleaning_ms = 2000;
    uint32_t speed_down_ms = 150;
    uint32_t steps_per_speed_second = 100;  // a move runs (speed byte x this) steps per second
    uint32_t pulses_per_step = 4;
    // Initial contents of registers of the register request, by number.
    byte_store registers;
    bool fifo_never_prepares = false;  // register 0x0A reads 0 whatever the host does
    plain_list<timed_change> changes;  // in the order of the file; applied in time order
};

class board_model {
public:
    board_model() = default;
    explicit board_model(model_settings settings);

    // A request of the register request code (0xB8), at the board's time `now_us`. False when
    // the board has no memory left to keep the bytes.
    bool write_register(uint16_t number, const uint8_t* data, uint32_t length, uint64_t now_us);
    // Fills `length` bytes at `data`; returns how many the board delivers.
    uint32_t read_register(uint16_t number, uint8_t* data, uint32_t length, uint64_t now_us);

    void dma_end();

    const model_settings& settings() const { return settings_; }

    // The board time at which it was set up: the timed changes count from it.
    void set_origin(uint64_t origin_us) { origin_us_ = origin_us; }
    // Whether a motor is running at `now_us`.
    bool motors_moving(uint64_t now_us);

private:
    struct motor {
        bool moving = false;
        bool slowing = false;
        bool forward = true;
        uint8_t select = 0;        // vertical move select at the start (0x20 or 0x22 counts it)
        uint64_t start_us = 0;
        uint64_t end_us = 0;       // when the move ends (earlier once slowed down)
        uint64_t full_end_us = 0;  // when the whole length would be done
        uint64_t steps = 0;
        int64_t done_before = 0;   // steps of earlier moves, signed by direction
        bool pending = false;      // a move block waits for its move bit
        uint64_t pending_steps = 0;
        uint8_t pending_speed = 0;
    };

    void settle(uint64_t now_us);
    void start(motor& m, bool forward, uint64_t now_us);
    void finish(motor& m, uint64_t at_us);
    void slow(motor& m, uint64_t now_us) const;
    static uint64_t progress(const motor& m, uint64_t at_us);
    static int64_t position(const motor& m, uint64_t now_us);
    uint64_t sent_pulses(uint8_t select, uint64_t now_us) const;
    uint8_t motion_status() const;
    uint8_t motor_control() const;
    std::span<const uint8_t> remembered(uint16_t number, uint32_t length) const;
    void apply_changes(uint64_t now_us);

    static constexpr int kHeads = 24;

    model_settings settings_;
    // What was written, by register (high 16 bits of the key) and length (low 16 bits).
    byte_store by_length_;
    motor horizontal_;
    motor vertical_;
    uint8_t motor_control_ = 0;
    uint8_t vertical_select_ = 0;
    int64_t step_zero_ = 0;   // horizontal position when the step counter was reset
    int64_t pulse_zero_ = 0;  // horizontal pulses when the pulse counter was reset
    uint64_t vertical_sent_[2] = {0, 0};  // pulses of finished vertical moves, by select
    uint64_t fifo_ready_us_ = 0;
    uint64_t cleaning_command_end_us_ = 0;
    uint64_t cleaning_bit_end_us_ = 0;
    uint8_t outputs_ = 0;  // register 0x0C
    uint8_t key_state_ = 0;
    uint32_t pages_ = 0;
    uint32_t prints_ = 0;
    byte_buffer setpoints_;  // register 0x21 as last written: the temperature setpoints' triples
    uint64_t origin_us_ = 0;
    std::size_t changes_done_ = 0;       // the timed changes applied so far, in time order
    uint32_t hot_heads_ = 0;             // heads whose temperature a timed change set, by bit
    int32_t head_temperature_[kHeads] = {};
};

// Requests that fail on cue, the board vanishing and coming back, and the host checks.
struct register_fault {
    uint16_t number;  // the register (value field) of the request
    uint32_t from;    // the first request to it that fails (1: every one)
};

struct fault_settings {
    plain_list<uint32_t> fail_requests;  // the Nth driver request after the first opening fails
    plain_list<register_fault> fail_registers;
    uint32_t fail_error = 31;            // the system error code of those failures (ERROR_GEN_FAILURE)
    bool fail_after = false;             // every request fails after fail_after_ms of board time
    uint32_t fail_after_ms = 0;
    bool vanish = false;                 // gone after vanish_after_ms, back at return_after_ms
    uint32_t vanish_after_ms = 0;
    bool comes_back = false;
    uint32_t return_after_ms = 0;
    bool check_host = false;             // report the host's mistakes
};

// Everything a setting file can give the simulated board: the model's settings, whether a board
// is attached at all, the clock (real time, or virtual time that advances by `request_us` per
// request), the shared buffer's size, and the trace file.
struct sim_settings {
    model_settings model;
    bool board_present = true;  // false: the device cannot be opened, as with no board attached
    bool real_clock = true;
    uint64_t request_us = 125;
    std::size_t buffer_bytes = 16u << 20;
    byte_buffer trace_path;  // NUL-terminated; empty when the file names none
    byte_buffer replay_path;  // the recording to replay (replay.h), the same way
    bool clock_given = false;  // the file set the clock (a replay runs on the virtual one otherwise)
    fault_settings faults;
};

// Where parse_settings reports a problem: the line number and a one-line message.
using settings_error_sink = void (*)(void* context, unsigned line, const char* message);

// Reads a setting file's text: "name = value" lines, "register 0x0D = 04 00" lines for initial
// register contents, and comments from a "#" that begins the line or follows a blank or a tab (a
// "#" inside a word is part of it: "trace = run#2.txt"); a UTF-8 byte order mark at the start is
// skipped. Numbers are decimal, or hexadecimal with 0x. On success fills `out` and returns true;
// otherwise reports each problem to `sink` ("unknown setting 'x'") and returns false, leaving
// `out` alone.
bool parse_settings(std::string_view text, sim_settings& out, settings_error_sink sink, void* context);

}  // namespace boardsim
