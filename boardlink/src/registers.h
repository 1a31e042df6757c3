// The board's registers: every register number, bit and value the library puts on the wire, and
// one table of what each (register, direction, length) carries and how it is encoded. The
// library's families and wire helpers take their numbers and masks from here, and the trace
// decoder (boardctl trace) and the Wireshark dissector describe traffic from the same table, so
// what the library sends and what the tools say it sent cannot disagree.
//
// A register number travels in the control request's 16-bit value field; its meaning depends on
// the direction and the length of the transfer, and one number often serves several operations.
#pragma once

#include <cstdint>
#include <span>

namespace boardlink::wire {

// ---- Register numbers ------------------------------------------------------------------------------

namespace reg {
inline constexpr uint8_t kHorizontalMoveBlock = 0x00;  // W 7: move block
inline constexpr uint8_t kVerticalMoveBlock = 0x01;    // W 7: move block
inline constexpr uint8_t kMotorControl = 0x02;         // R/W 1
inline constexpr uint8_t kMotionStatus = 0x03;         // R 1
inline constexpr uint8_t kReset = 0x04;                // W 1: FIFO, step counter, pulse counter
inline constexpr uint8_t kStepCount = 0x05;            // R 4
inline constexpr uint8_t kPulseCount = 0x06;           // R 4
inline constexpr uint8_t kImageBegin = 0x07;           // W 4
inline constexpr uint8_t kImageEnd = 0x08;             // W 4
inline constexpr uint8_t kFifoStart = 0x09;            // W 1: 1 once prepared, 0 after DMA end
inline constexpr uint8_t kFifoPrepared = 0x0A;         // R 1
inline constexpr uint8_t kSensors = 0x0B;              // R 1
inline constexpr uint8_t kOutputs = 0x0C;              // R/W 1: switched outputs
inline constexpr uint8_t kOriginUse = 0x0D;            // R/W 1: origin-use bit; also the frequency byte
inline constexpr uint8_t kFrequency = 0x0D;            //   and the print resolution, whole bytes
inline constexpr uint8_t kPrintResolution = 0x0D;
inline constexpr uint8_t kMachineMode = 0x0E;          // R 1: machine mode byte
inline constexpr uint8_t kPrintMode = 0x0E;            // W 1
inline constexpr uint8_t kPrinterReady = 0x0F;         // R 1
inline constexpr uint8_t kCleaningCommand = 0x10;      // W 1
inline constexpr uint8_t kCleaningBusy = 0x11;         // R 1
inline constexpr uint8_t kPrintheadParameters = 0x12;  // R/W blocks of digit triples
inline constexpr uint8_t kBlankSwitch = 0x12;          // W 1
inline constexpr uint8_t kTemperatures = 0x13;         // R blocks of digit triples
inline constexpr uint8_t kSpeedControl = 0x13;         // W 1
inline constexpr uint8_t kPressures = 0x14;            // R blocks of digit triples
inline constexpr uint8_t kTimeSpeed = 0x14;            // W 4
inline constexpr uint8_t kPageNumber = 0x15;           // R 4
inline constexpr uint8_t kFlashFrequency = 0x15;       // W 4
inline constexpr uint8_t kPrintNumber = 0x16;          // R 4
inline constexpr uint8_t kVerticalMoveSelect = 0x16;   // W 1
inline constexpr uint8_t kImageLength = 0x17;          // W 10: image length block
inline constexpr uint8_t kLamps = 0x17;                // R/W 1: lamp byte
inline constexpr uint8_t kLightCount = 0x18;           // W 1
inline constexpr uint8_t kMachineType = 0x18;          // W 1
inline constexpr uint8_t kLightDistance = 0x19;        // W 2
inline constexpr uint8_t kUv1First = 0x1A;             // W 4
inline constexpr uint8_t kUv1Second = 0x1B;            // W 4
inline constexpr uint8_t kUv2First = 0x1C;             // W 4
inline constexpr uint8_t kUv2Second = 0x1D;            // W 4
inline constexpr uint8_t kVerticalSentPulses = 0x20;   // R 4
inline constexpr uint8_t kSetpoints = 0x21;            // W blocks of digit triples
inline constexpr uint8_t kZMotorSentPulses = 0x22;     // R 4
inline constexpr uint8_t kKeyState = 0x80;             // R 1, W 1 (cleared by writing 0)
inline constexpr uint8_t kPrinterState = 0x81;         // W 1
inline constexpr uint8_t kOpening = 0xE0;              // W 1: the opening write
}  // namespace reg

// ---- Bits and values ---------------------------------------------------------------------------

// Motor control byte (register 0x02): the upper half is the horizontal motor's, the lower half the
// vertical motor's.
namespace motor {
inline constexpr uint8_t kHorizontalMoveBit = 0x80;
inline constexpr uint8_t kHorizontalStop = 0x40;
inline constexpr uint8_t kHorizontalSlowDown = 0x20;
inline constexpr uint8_t kHorizontalForward = 0x10;
inline constexpr uint8_t kVerticalMoveBit = 0x08;
inline constexpr uint8_t kVerticalStop = 0x04;
inline constexpr uint8_t kVerticalSlowDown = 0x02;
inline constexpr uint8_t kVerticalForward = 0x01;
}  // namespace motor

// Motion status byte (register 0x03).
namespace motion {
inline constexpr uint8_t kVerticalMoving = 0x02;
inline constexpr uint8_t kSlowingDown = 0x04;
inline constexpr uint8_t kHorizontalMoving = 0x08;
inline constexpr uint8_t kRightSignal = 0x10;
inline constexpr uint8_t kLeftSignal = 0x20;
}  // namespace motion

// Counter reset values (register 0x04): one value per write.
inline constexpr uint8_t kResetFifo = 0x01;
inline constexpr uint8_t kResetSteps = 0x02;
inline constexpr uint8_t kResetPulses = 0x04;

// Sensor bits (register 0x0B).
namespace sensor {
inline constexpr uint8_t kCleaningIdle = 0x01;  // 0 while the cleaning bit's cycle runs
inline constexpr uint8_t kReadSteps = 0x04;     // reported inverted
inline constexpr uint8_t kInkState = 0x80;      // the ink state; paper down when clear
}  // namespace sensor

// Switched outputs (register 0x0C), written as whole bytes.
namespace outputs {
inline constexpr uint8_t kCleaning = 0x01;  // the one bit changed by a read-modify-write
inline constexpr uint8_t kPumpOn = 0x01;
inline constexpr uint8_t kPumpOff = 0x00;
inline constexpr uint8_t kPump3On = 0x82;
inline constexpr uint8_t kPump3Off = 0x80;
inline constexpr uint8_t kCutterIdle = 0x80;
inline constexpr uint8_t kCutterCut = 0x00;
inline constexpr uint8_t kInkResetStart = 0x80;
inline constexpr uint8_t kInkResetEnd = 0x00;
}  // namespace outputs

inline constexpr uint8_t kOriginUseBit = 0x04;  // register 0x0D

// Cleaning command (register 0x10).
inline constexpr uint8_t kCleanCommand = 0x01;
inline constexpr uint8_t kOffCommand = 0x02;

inline constexpr uint8_t kKeyStateCleared = 0x00;  // register 0x80

// ---- What each transfer carries ------------------------------------------------------------------

enum class encoding : uint8_t {
    number,         // one unsigned little-endian number of the transfer's length (1, 2 or 4 bytes)
    signed_number,  // a signed 32-bit little-endian number
    choice,         // one byte, one of the named values
    flag,           // one byte: 0 is the first named value, anything else the second
    bits,           // one byte of named bits
    fields,         // one byte of named fields, each a right-aligned number
    move_block,     // the 7-byte move block
    image_length,   // the 10-byte image length block
    digit_triples,  // a printhead value block of 3-byte digit triples
};

// A named bit: `set` is said when the bit is 1; `clear`, when given, is said when the bit is 0 and
// either `when` is 0 or the byte has a bit of `when` set (a direction means something only while
// its motor moves).
struct bit_meaning {
    uint8_t mask;
    const char* set;
    const char* clear;
    uint8_t when;
};

struct value_meaning {
    uint8_t value;
    const char* meaning;
};

struct field_meaning {
    uint8_t shift;
    uint8_t width;
    const char* name;
};

inline constexpr uint8_t kRead = 1;
inline constexpr uint8_t kWrite = 0;
inline constexpr uint16_t kAnyLength = 0;  // blocks of triples: any multiple of 3

struct register_use {
    uint8_t number;
    uint8_t direction;  // kRead or kWrite
    uint16_t length;    // the transfer length this use has, or kAnyLength
    const char* name;   // what the register holds, in the board's terms
    encoding how;
    std::span<const bit_meaning> bits = {};
    std::span<const value_meaning> values = {};
    std::span<const field_meaning> fields = {};
};

namespace meaning {

inline constexpr bit_meaning kMotorControl[] = {
    {motor::kHorizontalMoveBit, "horizontal move", nullptr, 0},
    {motor::kHorizontalForward, "forward", "reverse", motor::kHorizontalMoveBit},
    {motor::kHorizontalStop, "horizontal stop", nullptr, 0},
    {motor::kHorizontalSlowDown, "horizontal speed-down stop", nullptr, 0},
    {motor::kVerticalMoveBit, "vertical move", nullptr, 0},
    {motor::kVerticalForward, "forward", "reverse", motor::kVerticalMoveBit},
    {motor::kVerticalStop, "vertical stop", nullptr, 0},
    {motor::kVerticalSlowDown, "vertical speed-down stop", nullptr, 0},
};

inline constexpr bit_meaning kMotionStatus[] = {
    {motion::kHorizontalMoving, "horizontal moving", nullptr, 0},
    {motion::kVerticalMoving, "vertical moving", nullptr, 0},
    {motion::kSlowingDown, "slowing down", nullptr, 0},
    {motion::kRightSignal, "right signal", nullptr, 0},
    {motion::kLeftSignal, "left signal", nullptr, 0},
};

inline constexpr value_meaning kReset[] = {
    {kResetFifo, "reset the FIFO"},
    {kResetSteps, "reset the step counter"},
    {kResetPulses, "reset the pulse counter"},
};

inline constexpr value_meaning kFifoStart[] = {{0, "stopped (after DMA end)"}, {1, "start"}};
inline constexpr value_meaning kFifoPrepared[] = {{0, "not prepared"}, {1, "prepared"}};

inline constexpr bit_meaning kSensors[] = {
    {sensor::kCleaningIdle, "cleaning idle", "cleaning busy", 0},
    {sensor::kReadSteps, "read-steps bit", nullptr, 0},
    {sensor::kInkState, "ink state bit (paper not down)", "paper down", 0},
};

inline constexpr bit_meaning kOutputs[] = {
    {0x01, "output 0 (pump 1/2, cleaning bit)", nullptr, 0},
    {0x02, "output 1 (pump 3)", nullptr, 0},
    {0x04, "output 2", nullptr, 0},
    {0x08, "output 3", nullptr, 0},
    {0x10, "output 4", nullptr, 0},
    {0x20, "output 5", nullptr, 0},
    {0x40, "output 6", nullptr, 0},
    {0x80, "output 7 (pump 3 switch, cutter idle, ink state reset)", nullptr, 0},
};

inline constexpr bit_meaning kOriginUse[] = {{kOriginUseBit, "origin use", nullptr, 0}};

inline constexpr field_meaning kMachineMode[] = {
    {0, 2, "language"},
    {2, 2, "machine length"},
    {4, 1, "begin/end exchanged"},
    {5, 3, "machine version"},
};

inline constexpr value_meaning kCleaningCommand[] = {{kCleanCommand, "clean"}, {kOffCommand, "off"}};
inline constexpr value_meaning kBlankSwitch[] = {{0, "off"}, {1, "on"}};
inline constexpr value_meaning kSpeedControl[] = {{0, "speed control on"}, {1, "speed control off"}};
inline constexpr value_meaning kVerticalMoveSelect[] = {{0, "vertical move, select 0"}, {1, "vertical move, select 1"}};

inline constexpr field_meaning kLamps[] = {
    {4, 2, "left lamp level"},
    {6, 2, "right lamp level"},
};

inline constexpr value_meaning kKeyStateWrite[] = {{kKeyStateCleared, "clear"}};
inline constexpr value_meaning kOpening[] = {{1, "open"}};

}  // namespace meaning

inline constexpr register_use kRegisterUses[] = {
    {reg::kHorizontalMoveBlock, kWrite, 7, "horizontal move", encoding::move_block},
    {reg::kVerticalMoveBlock, kWrite, 7, "vertical move", encoding::move_block},
    {reg::kMotorControl, kWrite, 1, "motor control", encoding::bits, meaning::kMotorControl},
    {reg::kMotorControl, kRead, 1, "motor control", encoding::bits, meaning::kMotorControl},
    {reg::kMotionStatus, kRead, 1, "motion status", encoding::bits, meaning::kMotionStatus},
    {reg::kReset, kWrite, 1, "counter reset", encoding::choice, {}, meaning::kReset},
    {reg::kStepCount, kRead, 4, "step count", encoding::signed_number},
    {reg::kPulseCount, kRead, 4, "pulse count", encoding::signed_number},
    {reg::kImageBegin, kWrite, 4, "image begin value", encoding::signed_number},
    {reg::kImageEnd, kWrite, 4, "image end value", encoding::signed_number},
    {reg::kFifoStart, kWrite, 1, "FIFO start", encoding::choice, {}, meaning::kFifoStart},
    {reg::kFifoPrepared, kRead, 1, "FIFO prepared", encoding::flag, {}, meaning::kFifoPrepared},
    {reg::kSensors, kRead, 1, "sensors", encoding::bits, meaning::kSensors},
    {reg::kOutputs, kWrite, 1, "switched outputs", encoding::bits, meaning::kOutputs},
    {reg::kOutputs, kRead, 1, "switched outputs", encoding::bits, meaning::kOutputs},
    {reg::kOriginUse, kWrite, 1, "origin use / frequency / print resolution", encoding::bits, meaning::kOriginUse},
    {reg::kOriginUse, kRead, 1, "origin use / frequency", encoding::bits, meaning::kOriginUse},
    {reg::kMachineMode, kRead, 1, "machine mode", encoding::fields, {}, {}, meaning::kMachineMode},
    {reg::kPrintMode, kWrite, 1, "print mode", encoding::number},
    {reg::kPrinterReady, kRead, 1, "printer ready", encoding::number},
    {reg::kCleaningCommand, kWrite, 1, "cleaning command", encoding::choice, {}, meaning::kCleaningCommand},
    {reg::kCleaningBusy, kRead, 1, "cleaning busy", encoding::number},
    {reg::kBlankSwitch, kWrite, 1, "blank switch", encoding::choice, {}, meaning::kBlankSwitch},
    {reg::kPrintheadParameters, kWrite, kAnyLength, "printhead parameters", encoding::digit_triples},
    {reg::kPrintheadParameters, kRead, kAnyLength, "printhead parameters", encoding::digit_triples},
    {reg::kSpeedControl, kWrite, 1, "speed control", encoding::choice, {}, meaning::kSpeedControl},
    {reg::kTemperatures, kRead, kAnyLength, "printhead temperatures", encoding::digit_triples},
    {reg::kTimeSpeed, kWrite, 4, "time speed", encoding::signed_number},
    {reg::kPressures, kRead, kAnyLength, "printhead pressures", encoding::digit_triples},
    {reg::kFlashFrequency, kWrite, 4, "flash frequency", encoding::signed_number},
    {reg::kPageNumber, kRead, 4, "page number", encoding::signed_number},
    {reg::kVerticalMoveSelect, kWrite, 1, "vertical move select", encoding::choice, {}, meaning::kVerticalMoveSelect},
    {reg::kPrintNumber, kRead, 4, "print number", encoding::signed_number},
    {reg::kImageLength, kWrite, 10, "image length", encoding::image_length},
    {reg::kLamps, kWrite, 1, "lamps", encoding::fields, {}, {}, meaning::kLamps},
    {reg::kLamps, kRead, 1, "lamps", encoding::fields, {}, {}, meaning::kLamps},
    {reg::kLightCount, kWrite, 1, "light count / machine type", encoding::number},
    {reg::kLightDistance, kWrite, 2, "light distance", encoding::number},
    {reg::kUv1First, kWrite, 4, "UV1 distance, first", encoding::signed_number},
    {reg::kUv1Second, kWrite, 4, "UV1 distance, second", encoding::signed_number},
    {reg::kUv2First, kWrite, 4, "UV2 distance, first", encoding::signed_number},
    {reg::kUv2Second, kWrite, 4, "UV2 distance, second", encoding::signed_number},
    {reg::kVerticalSentPulses, kRead, 4, "vertical sent pulses", encoding::signed_number},
    {reg::kSetpoints, kWrite, kAnyLength, "printhead temperature setpoints", encoding::digit_triples},
    {reg::kZMotorSentPulses, kRead, 4, "z motor sent pulses", encoding::signed_number},
    {reg::kKeyState, kRead, 1, "key state", encoding::number},
    {reg::kKeyState, kWrite, 1, "key state", encoding::choice, {}, meaning::kKeyStateWrite},
    {reg::kPrinterState, kWrite, 1, "printer state", encoding::number},
    {reg::kOpening, kWrite, 1, "opening write", encoding::choice, {}, meaning::kOpening},
};

// The use of a register request (0xB8) with this number, direction and length, or null when the
// library never makes such a transfer.
constexpr const register_use* find_register_use(uint16_t number, uint8_t direction, uint32_t length) {
    for (const register_use& use : kRegisterUses) {
        if (use.number != number || use.direction != direction) continue;
        if (use.length == length || (use.length == kAnyLength && length != 0 && length % 3 == 0)) return &use;
    }
    return nullptr;
}

}  // namespace boardlink::wire
