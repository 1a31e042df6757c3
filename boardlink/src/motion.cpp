// Motion control and media sensors: motor moves with their speed-up scaling, stops, the step and
// pulse counters, the motion status and sensor bits, the origin-use bit, and the three motion
// settings.
#include <atomic>
#include <bit>

#include "link.h"

namespace boardlink {
namespace {

constexpr uint8_t kHorizontalMoveRegister = 0x00;
constexpr uint8_t kVerticalMoveRegister = 0x01;
constexpr uint8_t kMotorControlRegister = 0x02;
constexpr uint8_t kMotionStatusRegister = 0x03;
constexpr uint8_t kCounterResetRegister = 0x04;
constexpr uint8_t kStepCountRegister = 0x05;
constexpr uint8_t kPulseCountRegister = 0x06;
constexpr uint8_t kSensorRegister = 0x0B;
constexpr uint8_t kOriginUseRegister = 0x0D;
constexpr uint8_t kVerticalSelectRegister = 0x16;
constexpr uint8_t kVerticalSentPulsesRegister = 0x20;
constexpr uint8_t kZMotorSentPulsesRegister = 0x22;

constexpr uint8_t kResetSteps = 0x02;
constexpr uint8_t kResetPulses = 0x04;

// Motion status byte (register 0x03).
constexpr uint8_t kVerticalMoving = 0x02;
constexpr uint8_t kSlowingDown = 0x04;
constexpr uint8_t kHorizontalMoving = 0x08;
constexpr uint8_t kRightSignal = 0x10;
constexpr uint8_t kLeftSignal = 0x20;

// Sensor bits (register 0x0B), both reported inverted.
constexpr uint8_t kReadStepsSignal = 0x04;
constexpr uint8_t kPaperSensor = 0x80;

static_assert(std::endian::native == std::endian::little);

// The motion settings: process-wide, guarded by no lock, each stored and loaded whole. Relaxed
// atomics give exactly that, with no data race when a setter runs beside a move.
std::atomic<float> step_to_pulse{4.0f};
std::atomic<int32_t> horizontal_speedup_steps{23};
std::atomic<int32_t> vertical_speedup_steps{60};  // kept for the host; no move reads it

// The status exports whose result is the bit itself: 0 is a clear bit or a failure, and the
// cleared slot tells them apart.
int32_t status_bit(intptr_t* slot, uint8_t reg, uint8_t mask) noexcept {
    uint8_t value = 0;
    if (const request_outcome sent = register_read_byte(slot, reg, value); !sent) return board_failed(slot, sent);
    return (value & mask) != 0 ? 1 : 0;
}

// The signal exports store the bit too, but nothing after a failure.
int32_t stored_status_bit(intptr_t* slot, uint8_t mask, int32_t* signal) noexcept {
    uint8_t value = 0;
    if (const request_outcome sent = register_read_byte(slot, kMotionStatusRegister, value); !sent)
        return board_failed(slot, sent);
    *signal = (value & mask) != 0 ? 1 : 0;
    return *signal;
}

}  // namespace
}  // namespace boardlink

using namespace boardlink;

extern "C" {

// Sends the move block, then (vertical moves) the vertical move select, then the motor control
// byte made from the one read back; the first failed request ends the move where it is.
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_motor_move(intptr_t* slot, int32_t type, int32_t speed, uint32_t steps,
                                                        int32_t direction) noexcept {
    const bool horizontal = type == wire::kHorizontalMove;
    if (!horizontal && type != wire::kVerticalMove && type != wire::kVerticalMoveSelect1) return 1;
    const int32_t speedup_length =
        horizontal ? wire::horizontal_speedup_length(horizontal_speedup_steps.load(std::memory_order_relaxed),
                                                     step_to_pulse.load(std::memory_order_relaxed))
                   : wire::kVerticalSpeedupLength;
    const wire::move_block block = wire::make_move_block(wire::plan_move(type, speed, steps, speedup_length));

    if (const request_outcome sent = register_write(slot, horizontal ? kHorizontalMoveRegister : kVerticalMoveRegister,
                                                    block.data(), static_cast<uint32_t>(block.size()));
        !sent)
        return board_failed(slot, sent);
    if (!horizontal) {
        const uint8_t select = type == wire::kVerticalMoveSelect1 ? 1 : 0;
        if (const request_outcome sent = register_write_byte(slot, kVerticalSelectRegister, select); !sent)
            return board_failed(slot, sent);
    }
    return rewrite_byte(slot, kMotorControlRegister, [&](uint8_t read_back) {
        return wire::motor_control_after_move(read_back, horizontal, direction != 0);
    });
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_motor_stop(intptr_t* slot) noexcept {
    return write_byte_or_fail(slot, kMotorControlRegister, wire::kStopBoth);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_speed_down_stop(intptr_t* slot) noexcept {
    return rewrite_byte(slot, kMotorControlRegister,
                        [](uint8_t read_back) { return static_cast<uint8_t>(read_back | wire::kSpeedDownStopBoth); });
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_mulse_reset(intptr_t* slot) noexcept {
    return write_byte_or_fail(slot, kCounterResetRegister, kResetPulses);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_steps_reset(intptr_t* slot) noexcept {
    return write_byte_or_fail(slot, kCounterResetRegister, kResetSteps);
}

// The counters are read straight into the caller's int; after a failure it holds whatever the
// failed transfer left there.
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_mulse_count(intptr_t* slot, int32_t* count) noexcept {
    return read_register_or_fail(slot, kPulseCountRegister, count, 4);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_steps_count(intptr_t* slot, int32_t* count) noexcept {
    return read_register_or_fail(slot, kStepCountRegister, count, 4);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_vert_send_mulse(intptr_t* slot, int32_t* count) noexcept {
    return read_register_or_fail(slot, kVerticalSentPulsesRegister, count, 4);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_zmotor_send_mulse(intptr_t* slot, int32_t* count) noexcept {
    return read_register_or_fail(slot, kZMotorSentPulsesRegister, count, 4);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_adjust_motor_move(intptr_t* slot) noexcept {
    return status_bit(slot, kMotionStatusRegister, kVerticalMoving | kHorizontalMoving);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_adjust_x_motor_move(intptr_t* slot) noexcept {
    return status_bit(slot, kMotionStatusRegister, kHorizontalMoving);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_adjust_y_motor_move(intptr_t* slot) noexcept {
    return status_bit(slot, kMotionStatusRegister, kVerticalMoving);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_adjust_speed_down_motor_move(intptr_t* slot) noexcept {
    return status_bit(slot, kMotionStatusRegister, kSlowingDown);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_right_singal(intptr_t* slot, int32_t* signal) noexcept {
    return stored_status_bit(slot, kRightSignal, signal);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_left_singal(intptr_t* slot, int32_t* signal) noexcept {
    return stored_status_bit(slot, kLeftSignal, signal);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_adjust_paper_down(intptr_t* slot, int32_t* state) noexcept {
    uint8_t value = 0;
    if (const request_outcome sent = register_read_byte(slot, kSensorRegister, value); !sent)
        return board_failed(slot, sent);
    *state = (value & kPaperSensor) == 0 ? 1 : 0;
    return 1;
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_singal_read_steps(intptr_t* slot) noexcept {
    uint8_t value = 0;
    if (const request_outcome sent = register_read_byte(slot, kSensorRegister, value); !sent)
        return board_failed(slot, sent);
    return (value & kReadStepsSignal) == 0 ? 1 : 0;
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_paper_singal(intptr_t*, int32_t* signal) noexcept {
    *signal = 0;
    return 1;
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_origin_use(intptr_t* slot, int32_t use) noexcept {
    return rewrite_byte(slot, kOriginUseRegister,
                        [use](uint8_t read_back) { return wire::origin_use_byte(read_back, use != 0); });
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_step_to_mulse(intptr_t*, float factor) noexcept {
    step_to_pulse.store(factor, std::memory_order_relaxed);
    return 1;
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_horz_speedup_steps(intptr_t*, int32_t steps) noexcept {
    horizontal_speedup_steps.store(steps, std::memory_order_relaxed);
    return 1;
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_vert_speedup_steps(intptr_t*, int32_t steps) noexcept {
    vertical_speedup_steps.store(steps, std::memory_order_relaxed);
    return 1;
}

}  // extern "C"

BOARDLINK_DO_NOTHING_EXPORT(cpu_usb_y_motor_mulse_reset)
BOARDLINK_DO_NOTHING_EXPORT(cpu_usb_z_motor_mulse_reset)
BOARDLINK_DO_NOTHING_EXPORT(cpu_usb_set_singal_use)
