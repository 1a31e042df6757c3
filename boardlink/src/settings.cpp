// Machine settings: each export writes one setting into a board register; the library keeps no
// copy and reads none back for the host.
#include "exports.h"
#include "link.h"

namespace boardlink {
namespace {

constexpr uint8_t low_byte(int32_t value) { return static_cast<uint8_t>(value); }

// Two 4-byte writes; the second only after the first succeeded. Nothing is undone when the
// second fails: the first value has reached the board.
int32_t write_distance_pair(intptr_t* slot, uint8_t first_reg, int32_t first, uint8_t second_reg,
                            int32_t second) noexcept {
    const auto first_bytes = wire::le32(first);
    if (failed(slot, register_write(slot, first_reg, first_bytes.data(), 4))) return 0;
    return write_int_or_fail(slot, second_reg, second);
}

}  // namespace
}  // namespace boardlink

namespace boardlink::ops {

int32_t cpu_usb_set_low_bits(intptr_t* slot, int32_t bit) noexcept {
    return write_byte_or_fail(slot, wire::reg::kOutputs, wire::output_bit_mask(bit));
}

// The byte read back is only the board's acknowledgement; the host gets nothing from it.
int32_t cpu_usb_get_freq_num(intptr_t* slot, int32_t value) noexcept {
    if (failed(slot, register_write_byte(slot, wire::reg::kFrequency, low_byte(value)))) return 0;
    uint8_t read_back = 0;
    return read_register_or_fail(slot, wire::reg::kFrequency, &read_back, 1);
}

int32_t cpu_usb_set_flash_freq(intptr_t* slot, int32_t freq) noexcept {
    return write_int_or_fail(slot, wire::reg::kFlashFrequency, freq);
}

int32_t cpu_usb_set_speed_control(intptr_t* slot, int32_t flag) noexcept {
    return write_byte_or_fail(slot, wire::reg::kSpeedControl, wire::speed_control_byte(flag));
}

// A divisor of 0 gives no time speed. Sending some stand-in would change the board's speed to a
// value nobody asked for, and closing the board would punish a healthy link for a host's bad
// argument: so nothing is sent, the board keeps its speed and stays open, and the 0 tells the
// host the setting was not made.
int32_t cpu_usb_set_time_speed(intptr_t* slot, int32_t divisor) noexcept {
    const std::optional<int32_t> speed = wire::time_speed(divisor);
    if (!speed) {
        note_failure(BOARDLINK_FAILURE_BAD_ARGUMENT);
        return 0;
    }
    return write_int_or_fail(slot, wire::reg::kTimeSpeed, *speed);
}

int32_t cpu_usb_set_light_num(intptr_t* slot, int32_t count) noexcept {
    return write_byte_or_fail(slot, wire::reg::kLightCount, low_byte(count));
}

int32_t cpu_usb_set_light_distance(intptr_t* slot, int32_t distance) noexcept {
    uint8_t bytes[2];
    wire::put_le16(bytes, static_cast<uint16_t>(distance));
    return write_register_or_fail(slot, wire::reg::kLightDistance, bytes, 2);
}

int32_t cpu_usb_set_UV1_distance(intptr_t* slot, int32_t first, int32_t second) noexcept {
    return write_distance_pair(slot, wire::reg::kUv1First, first, wire::reg::kUv1Second, second);
}

int32_t cpu_usb_set_UV2_distance(intptr_t* slot, int32_t first, int32_t second) noexcept {
    return write_distance_pair(slot, wire::reg::kUv2First, first, wire::reg::kUv2Second, second);
}

int32_t cpu_usb_set_928_print_dpi(intptr_t* slot, int32_t dpi) noexcept {
    return write_byte_or_fail(slot, wire::reg::kPrintResolution, low_byte(dpi));
}

int32_t cpu_usb_set_928_print_mode(intptr_t* slot, int32_t mode) noexcept {
    return write_byte_or_fail(slot, wire::reg::kPrintMode, low_byte(mode));
}

int32_t cpu_usb_set_928_machine_type(intptr_t* slot, int32_t type) noexcept {
    return write_byte_or_fail(slot, wire::reg::kMachineType, low_byte(type));
}

}  // namespace boardlink::ops

BOARDLINK_DEFINE_EXPORTS(BOARDLINK_SETTINGS_EXPORTS)
