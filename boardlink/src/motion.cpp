// Motion control and media sensors: motor moves with their speed-up scaling, stops, the step and
// pulse counters, the motion status and sensor bits, the origin-use bit, and the three motion
// settings.
#include <atomic>
#include <bit>

#include "exports.h"
#include "link.h"

namespace boardlink {
namespace {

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
    if (failed(slot, register_read_byte(slot, reg, value))) return 0;
    return bit_result((value & mask) != 0);
}

// The signal exports store the bit too, but nothing after a failure.
int32_t stored_status_bit(intptr_t* slot, uint8_t mask, int32_t* signal) noexcept {
    uint8_t value = 0;
    if (failed(slot, register_read_byte(slot, wire::reg::kMotionStatus, value))) return 0;
    *signal = bit_result((value & mask) != 0);
    return *signal;
}

}  // namespace
}  // namespace boardlink

namespace boardlink::ops {

// Sends the move block, then (vertical moves) the vertical move select, then the motor control
// byte made from the one read back; the first failed request ends the move where it is.
int32_t cpu_usb_motor_move(intptr_t* slot, int32_t type, int32_t speed, uint32_t steps, int32_t direction) noexcept {
    const bool horizontal = type == wire::move_type::kHorizontal;
    if (!horizontal && type != wire::move_type::kVertical && type != wire::move_type::kVerticalSelect1) return 1;
    const int32_t speedup_length =
        horizontal ? wire::horizontal_speedup_length(horizontal_speedup_steps.load(std::memory_order_relaxed),
                                                     step_to_pulse.load(std::memory_order_relaxed))
                   : wire::kVerticalSpeedupLength;
    const wire::move_block block = wire::make_move_block(wire::plan_move(type, speed, steps, speedup_length));

    const uint8_t move_register = horizontal ? wire::reg::kHorizontalMoveBlock : wire::reg::kVerticalMoveBlock;
    if (failed(slot, register_write(slot, move_register, block.data(), static_cast<uint32_t>(block.size())))) return 0;
    if (!horizontal) {
        const uint8_t select = type == wire::move_type::kVerticalSelect1 ? 1 : 0;
        if (failed(slot, register_write_byte(slot, wire::reg::kVerticalMoveSelect, select))) return 0;
    }
    return rewrite_byte(slot, wire::reg::kMotorControl, [&](uint8_t read_back) {
        return wire::motor_control_after_move(read_back, horizontal, direction != 0);
    });
}

int32_t cpu_usb_motor_stop(intptr_t* slot) noexcept {
    return write_byte_or_fail(slot, wire::reg::kMotorControl, wire::kStopBoth);
}

int32_t cpu_usb_speed_down_stop(intptr_t* slot) noexcept {
    return rewrite_byte(slot, wire::reg::kMotorControl,
                        [](uint8_t read_back) { return static_cast<uint8_t>(read_back | wire::kSpeedDownStopBoth); });
}

int32_t cpu_usb_mulse_reset(intptr_t* slot) noexcept {
    return write_byte_or_fail(slot, wire::reg::kReset, wire::kResetPulses);
}

int32_t cpu_usb_steps_reset(intptr_t* slot) noexcept {
    return write_byte_or_fail(slot, wire::reg::kReset, wire::kResetSteps);
}

// The counters are read straight into the caller's int; after a failure it holds whatever the
// failed transfer left there.
int32_t cpu_usb_get_mulse_count(intptr_t* slot, int32_t* count) noexcept {
    return read_register_or_fail(slot, wire::reg::kPulseCount, count, 4);
}

int32_t cpu_usb_get_steps_count(intptr_t* slot, int32_t* count) noexcept {
    return read_register_or_fail(slot, wire::reg::kStepCount, count, 4);
}

int32_t cpu_usb_get_vert_send_mulse(intptr_t* slot, int32_t* count) noexcept {
    return read_register_or_fail(slot, wire::reg::kVerticalSentPulses, count, 4);
}

int32_t cpu_usb_get_zmotor_send_mulse(intptr_t* slot, int32_t* count) noexcept {
    return read_register_or_fail(slot, wire::reg::kZMotorSentPulses, count, 4);
}

int32_t cpu_usb_adjust_motor_move(intptr_t* slot) noexcept {
    return status_bit(slot, wire::reg::kMotionStatus, wire::motion::kVerticalMoving | wire::motion::kHorizontalMoving);
}

int32_t cpu_usb_adjust_x_motor_move(intptr_t* slot) noexcept {
    return status_bit(slot, wire::reg::kMotionStatus, wire::motion::kHorizontalMoving);
}

int32_t cpu_usb_adjust_y_motor_move(intptr_t* slot) noexcept {
    return status_bit(slot, wire::reg::kMotionStatus, wire::motion::kVerticalMoving);
}

int32_t cpu_usb_adjust_speed_down_motor_move(intptr_t* slot) noexcept {
    return status_bit(slot, wire::reg::kMotionStatus, wire::motion::kSlowingDown);
}

int32_t cpu_usb_get_right_singal(intptr_t* slot, int32_t* signal) noexcept {
    return stored_status_bit(slot, wire::motion::kRightSignal, signal);
}

int32_t cpu_usb_get_left_singal(intptr_t* slot, int32_t* signal) noexcept {
    return stored_status_bit(slot, wire::motion::kLeftSignal, signal);
}

int32_t cpu_usb_adjust_paper_down(intptr_t* slot, int32_t* state) noexcept {
    uint8_t value = 0;
    if (failed(slot, register_read_byte(slot, wire::reg::kSensors, value))) return 0;
    *state = (value & wire::sensor::kInkState) == 0 ? 1 : 0;
    return 1;
}

int32_t cpu_usb_get_singal_read_steps(intptr_t* slot) noexcept {
    uint8_t value = 0;
    if (failed(slot, register_read_byte(slot, wire::reg::kSensors, value))) return 0;
    return bit_result((value & wire::sensor::kReadSteps) == 0);
}

int32_t cpu_usb_get_paper_singal(intptr_t*, int32_t* signal) noexcept {
    *signal = 0;
    return 1;
}

int32_t cpu_usb_set_origin_use(intptr_t* slot, int32_t use) noexcept {
    return rewrite_byte(slot, wire::reg::kOriginUse,
                        [use](uint8_t read_back) { return wire::origin_use_byte(read_back, use != 0); });
}

int32_t cpu_usb_set_step_to_mulse(intptr_t*, float factor) noexcept {
    step_to_pulse.store(factor, std::memory_order_relaxed);
    return 1;
}

int32_t cpu_usb_set_horz_speedup_steps(intptr_t*, int32_t steps) noexcept {
    horizontal_speedup_steps.store(steps, std::memory_order_relaxed);
    return 1;
}

int32_t cpu_usb_set_vert_speedup_steps(intptr_t*, int32_t steps) noexcept {
    vertical_speedup_steps.store(steps, std::memory_order_relaxed);
    return 1;
}

}  // namespace boardlink::ops

BOARDLINK_DEFINE_EXPORTS(BOARDLINK_MOTION_EXPORTS)
