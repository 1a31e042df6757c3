// The board's wire forms: pure encoders and decoders with no I/O. Every byte the library puts on
// the wire is made here, so each form can be checked by value and fuzzed on its own.
//
// Arithmetic the board defines as wrapping 32-bit arithmetic is done on uint32_t, where wrapping
// is defined, and converted back to int32_t, which C++20 defines as modulo 2^32.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "registers.h"

namespace boardlink::wire {

// ---- Driver control codes and request codes ---------------------------------------------------

inline constexpr uint32_t kVendorRequestCode = 0x222059;  // one control request, block as input
inline constexpr uint32_t kDmaBeginCode = 0x22208C;       // input: 4 bytes holding 0
inline constexpr uint32_t kDmaEndCode = 0x222090;         // no input, no output
inline constexpr uint32_t kBufferAddressCode = 0x222094;  // output: the shared buffer's address

inline constexpr uint8_t kRegisterRequest = 0xB8;
inline constexpr uint8_t kTestRegisterRequest = 0xB9;
inline constexpr uint8_t kAddressParamRequest = 0xB7;

inline constexpr uint8_t kDirectionWrite = 0;  // host to board
inline constexpr uint8_t kDirectionRead = 1;   // board to host

// ---- Little-endian fields -----------------------------------------------------------------------

constexpr void put_le16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

constexpr void put_le32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

constexpr std::array<uint8_t, 4> le32(int32_t value) {
    std::array<uint8_t, 4> bytes{};
    put_le32(bytes.data(), static_cast<uint32_t>(value));
    return bytes;
}

constexpr uint32_t get_le32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// ---- Control request block ----------------------------------------------------------------------

// The 10-byte descriptor of one vendor control request, the input of the vendor request code:
// direction, request type 2 (vendor), recipient 0 (device), reserved 0, request code, a fill
// byte that aligns the value, value (the register number), index 0.
using control_block = std::array<uint8_t, 10>;

constexpr control_block make_control_block(uint8_t direction, uint8_t request, uint16_t value) {
    control_block block{direction, 2, 0, 0, request, 0, 0, 0, 0, 0};
    put_le16(&block[6], value);
    return block;
}

// ---- Image data path ----------------------------------------------------------------------------

// Five little-endian 16-bit values: the low 16 bits of length x 1 ... x 5, the products formed
// in wrapping 32-bit arithmetic and cut, never clamped.
using image_length_block = std::array<uint8_t, 10>;

constexpr image_length_block make_image_length_block(int32_t length) {
    image_length_block block{};
    const uint32_t base = static_cast<uint32_t>(length);
    for (uint32_t k = 1; k <= 5; ++k) put_le16(&block[2 * (k - 1)], static_cast<uint16_t>(base * k));
    return block;
}

// The five values of an image length block as read back, and the length they are the multiples
// of when they are length x 1 ... x 5 (its low 16 bits: no more of it travels).
struct image_length_values {
    std::array<uint16_t, 5> values;
    std::optional<uint16_t> length;
};

constexpr image_length_values read_image_length_block(const image_length_block& block) {
    image_length_values read{};
    bool multiples = true;
    for (uint32_t k = 1; k <= 5; ++k) {
        const auto value = static_cast<uint16_t>(block[2 * (k - 1)] | block[2 * (k - 1) + 1] << 8);
        read.values[k - 1] = value;
        if (value != static_cast<uint16_t>(uint32_t{read.values[0]} * k)) multiples = false;
    }
    if (multiples) read.length = read.values[0];
    return read;
}

// ---- Motion ---------------------------------------------------------------------------------------

inline constexpr uint32_t kMoveUnitSteps = 254;
inline constexpr int32_t kVerticalSpeedupLength = 60;
// The move types a host gives cpu_usb_motor_move; any other type sends nothing.
namespace move_type {
inline constexpr int32_t kHorizontal = 1;
inline constexpr int32_t kVertical = 0;         // vertical move select 0, speed scaled by 60
inline constexpr int32_t kVerticalSelect1 = 2;  // vertical move select 1, speed not scaled
}  // namespace move_type

// Horizontal speed-up length in move units: steps x 0.25 x factor + 0.5 in double precision,
// truncated toward zero. For a product of 0 or more that rounds to nearest, halves up.
// The short-move scaling divides by this length, so it must be at least 1: settings that give
// less (0, negatives, NaN) take the shortest length, 1. A move then keeps its exact length in
// steps and only its speed-up is shortest. Beyond the int range (a factor like 1e30 or
// infinity) the length is the largest int instead of an undefined conversion.
constexpr int32_t horizontal_speedup_length(int32_t speedup_steps, float step_to_pulse) {
    const double length = static_cast<double>(speedup_steps) * 0.25 * static_cast<double>(step_to_pulse) + 0.5;
    if (!(length >= 1.0)) return 1;  // also catches NaN
    if (length >= 2147483648.0) return INT32_MAX;
    return static_cast<int32_t>(length);
}

// The 7-byte move block: unit count bits 0-7, remainder (4 bytes), speed byte, unit count bits
// 8-15. The unit count's two bytes are split around the remainder on purpose: that is the
// board's layout, and only 16 bits of the count travel.
using move_block = std::array<uint8_t, 7>;

struct move_plan {
    uint32_t units;
    uint32_t remainder;
    uint8_t speed;
};

// `speedup_length` is L >= 1 in move units. A move longer than the span L x 254 (a wrapping
// 32-bit product, compared unsigned) runs L units and the rest as remainder at full speed; a
// shorter one runs its own units with the speed scaled by units / L (type 1, at least 2) or
// units / 60 (type 0), or unscaled (type 2). The scaling uses a wrapping 32-bit signed product
// and a quotient truncated toward zero; the divisor is never 0 and never -1.
constexpr move_plan plan_move(int32_t type, int32_t speed, uint32_t steps, int32_t speedup_length) {
    const uint32_t span = static_cast<uint32_t>(speedup_length) * kMoveUnitSteps;
    if (steps > span) {
        return {static_cast<uint32_t>(speedup_length), steps - span, static_cast<uint8_t>(speed)};
    }
    const uint32_t units = steps / kMoveUnitSteps;
    const auto scaled = [&](int32_t divisor) {
        const int32_t product = static_cast<int32_t>(units * static_cast<uint32_t>(speed));
        return product / divisor;
    };
    int32_t speed_value = speed;
    if (type == move_type::kHorizontal) {
        speed_value = scaled(speedup_length);
        if (speed_value < 2) speed_value = 2;
    } else if (type == move_type::kVertical) {
        speed_value = scaled(kVerticalSpeedupLength);
    }
    return {units, steps % kMoveUnitSteps, static_cast<uint8_t>(speed_value)};
}

constexpr move_block make_move_block(const move_plan& plan) {
    move_block block{};
    block[0] = static_cast<uint8_t>(plan.units);
    put_le32(&block[1], plan.remainder);
    block[5] = plan.speed;
    block[6] = static_cast<uint8_t>(plan.units >> 8);
    return block;
}

// The move block read back. Only 16 bits of the unit count travel, so a plan of 65536 units or
// more reads back cut.
constexpr move_plan read_move_block(const move_block& block) {
    return {static_cast<uint32_t>(block[0] | block[6] << 8), get_le32(&block[1]), block[5]};
}

// Motor control byte (register 0x02).
inline constexpr uint8_t kStopBoth = motor::kHorizontalStop | motor::kVerticalStop;  // every other bit cleared
inline constexpr uint8_t kSpeedDownStopBoth = motor::kHorizontalSlowDown | motor::kVerticalSlowDown;

// A move sets its own motor's move and direction bits, keeps the other motor's move and
// direction bits as read, and clears all four stop and speed-down stop bits.
constexpr uint8_t motor_control_after_move(uint8_t read_back, bool horizontal, bool direction) {
    constexpr uint8_t kVerticalKept = motor::kVerticalMoveBit | motor::kVerticalForward;
    constexpr uint8_t kHorizontalKept = motor::kHorizontalMoveBit | motor::kHorizontalForward;
    const uint8_t own_move = horizontal ? motor::kHorizontalMoveBit : motor::kVerticalMoveBit;
    const uint8_t own_direction = horizontal ? motor::kHorizontalForward : motor::kVerticalForward;
    const uint8_t other_motor = horizontal ? kVerticalKept : kHorizontalKept;
    const uint8_t kept = static_cast<uint8_t>((read_back & other_motor) | own_move);
    return direction ? static_cast<uint8_t>(kept | own_direction) : static_cast<uint8_t>(kept & ~own_direction);
}

// Register 0x0D: switching the origin-use bit on sets bit 2 alone; switching it off keeps only
// bits 0, 1 and 3 (the mask is 0x0B, not 0xFB: bits 4-7 are cleared too, as the board expects).
constexpr uint8_t origin_use_byte(uint8_t read_back, bool use) {
    return use ? static_cast<uint8_t>(read_back | kOriginUseBit) : static_cast<uint8_t>(read_back & 0x0B);
}

// ---- Printhead value blocks ---------------------------------------------------------------------

// One value as three bytes: hundreds, tens and units, each plus '0' and cut to 8 bits. The
// divisions truncate toward zero and the remainders take the sign of the value, so values
// outside 0..999 wrap rather than saturate (encode then decode is exact for -4899..20799).
using digit_triple = std::array<uint8_t, 3>;

constexpr digit_triple encode_digit_triple(int32_t value) {
    const int32_t hundreds = value / 100;
    const int32_t rest = value - 100 * hundreds;
    const int32_t tens = rest / 10;
    const int32_t units = rest - 10 * tens;
    return {static_cast<uint8_t>(hundreds + 0x30), static_cast<uint8_t>(tens + 0x30),
            static_cast<uint8_t>(units + 0x30)};
}

// Every triple decodes: each byte counts (byte - '0') times its weight; 5328 is 111 x '0'.
constexpr int32_t decode_digit_triple(uint8_t hundreds, uint8_t tens, uint8_t units) {
    return 100 * hundreds + 10 * tens + units - 5328;
}

// ---- Machine settings ---------------------------------------------------------------------------

// 0x01 shifted left by the low five bits of `bit`, within 8 bits: 0..7 give 0x01..0x80,
// 8..31 give 0x00.
constexpr uint8_t output_bit_mask(int32_t bit) {
    const uint32_t shift = static_cast<uint32_t>(bit) & 31u;
    return shift < 8 ? static_cast<uint8_t>(1u << shift) : uint8_t{0};
}

inline constexpr int32_t kTimeSpeedDividend = 406435;

// 406435 / divisor truncated toward zero; no value for a divisor of 0. The dividend is a
// positive constant, so no quotient overflows.
constexpr std::optional<int32_t> time_speed(int32_t divisor) {
    if (divisor == 0) return std::nullopt;
    return kTimeSpeedDividend / divisor;
}

// The board's speed-control flag is the inverse of the host's argument, tested as a whole int.
constexpr uint8_t speed_control_byte(int32_t flag) { return flag == 0 ? 0x01 : 0x00; }

// ---- Maintenance ----------------------------------------------------------------------------------

// Lamp byte (register 0x17): left lamp level in bits 4-5, right lamp level in bits 6-7. A level
// outside 0..3 leaves the byte as read.
constexpr uint8_t lamp_byte(uint8_t read_back, int32_t level, unsigned shift) {
    if (level < 0 || level > 3) return read_back;
    const uint32_t field = 3u << shift;
    return static_cast<uint8_t>((read_back & ~field) | (static_cast<uint32_t>(level) << shift));
}
inline constexpr unsigned kLeftLampShift = 4;
inline constexpr unsigned kRightLampShift = 6;

// ---- Board status -------------------------------------------------------------------------------

// Fields of the machine mode byte (register 0x0E), right-aligned.
constexpr uint8_t language_mode(uint8_t mode) { return mode & 0x03; }
constexpr uint8_t machine_length(uint8_t mode) { return static_cast<uint8_t>((mode >> 2) & 0x03); }
constexpr uint8_t picture_exchange_flag(uint8_t mode) { return static_cast<uint8_t>((mode >> 4) & 0x01); }
constexpr uint8_t machine_version(uint8_t mode) { return static_cast<uint8_t>(mode >> 5); }

}  // namespace boardlink::wire
