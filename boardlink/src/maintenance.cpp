// Maintenance and peripherals: pumps, cutter, ink state, the two cleaning controls and the UV lamp
// levels. The library keeps no copy of any of these outputs: read-modify-write exports read the
// register each time.
#include "exports.h"
#include "link.h"

namespace boardlink {
namespace {

// Whole bytes written to the outputs register: each write replaces all eight bits, whatever
// another export set there before.
constexpr uint32_t kInkResetPauseMs = 1000;

// Pumps 1 and 2 look only at the low byte of their switch; this is one operation under two names.
int32_t set_pump(intptr_t* slot, int32_t on) noexcept {
    return write_byte_or_fail(slot, wire::reg::kOutputs,
                              static_cast<uint8_t>(on) != 0 ? wire::outputs::kPumpOn : wire::outputs::kPumpOff);
}

// A command of 0 means "no command": it sends nothing and does not look at the slot.
int32_t send_cleaning_command(intptr_t* slot, int32_t value, uint8_t command) noexcept {
    if (value == 0) return 1;
    return write_byte_or_fail(slot, wire::reg::kCleaningCommand, command);
}

// Written back even when the level is out of range and the byte is unchanged.
int32_t set_lamp_level(intptr_t* slot, int32_t level, unsigned shift) noexcept {
    return rewrite_byte(slot, wire::reg::kLamps, [&](uint8_t lamps) { return wire::lamp_byte(lamps, level, shift); });
}

}  // namespace
}  // namespace boardlink

namespace boardlink::ops {

int32_t cpu_usb_set_pump1(intptr_t* slot, int32_t on) noexcept {
    return set_pump(slot, on);
}

int32_t cpu_usb_set_pump2(intptr_t* slot, int32_t on) noexcept {
    return set_pump(slot, on);
}

int32_t cpu_usb_set_pump3(intptr_t* slot, int32_t on) noexcept {
    return write_byte_or_fail(slot, wire::reg::kOutputs, on != 0 ? wire::outputs::kPump3On : wire::outputs::kPump3Off);
}

int32_t cpu_usb_set_cut_down(intptr_t* slot, int32_t value) noexcept {
    return write_byte_or_fail(slot, wire::reg::kOutputs,
                              value == 0 ? wire::outputs::kCutterIdle : wire::outputs::kCutterCut);
}

int32_t cpu_usb_get_ink_state(intptr_t* slot, int32_t* state) noexcept {
    *state = 0;
    uint8_t sensors = 0;
    if (failed(slot, register_read_byte(slot, wire::reg::kSensors, sensors))) return 0;
    *state = (sensors & wire::sensor::kInkState) != 0 ? 1 : 0;
    return 1;
}

// The pause runs without the request lock, so other threads' requests go on meanwhile. When the
// closing write fails, the 0x80 already on the board is not undone.
int32_t cpu_usb_reset_ink_state(intptr_t* slot) noexcept {
    if (failed(slot, register_write_byte(slot, wire::reg::kOutputs, wire::outputs::kInkResetStart))) return 0;
    platform::pause_ms(kInkResetPauseMs);
    return write_byte_or_fail(slot, wire::reg::kOutputs, wire::outputs::kInkResetEnd);
}

int32_t cpu_usb_hj_set_printer_clean(intptr_t* slot, int32_t value) noexcept {
    return send_cleaning_command(slot, value, wire::kCleanCommand);
}

int32_t cpu_usb_hj_set_printer_off(intptr_t* slot, int32_t value) noexcept {
    return send_cleaning_command(slot, value, wire::kOffCommand);
}

int32_t cpu_usb_hj_get_printer_clean_busy(intptr_t* slot, uint8_t* busy) noexcept {
    return read_register_or_fail(slot, wire::reg::kCleaningBusy, busy, 1);
}

int32_t cpu_usb_set_cizhuangji_clean(intptr_t* slot, int32_t on) noexcept {
    return rewrite_byte(slot, wire::reg::kOutputs, [on](uint8_t outputs) {
        return on != 0 ? static_cast<uint8_t>(outputs | wire::outputs::kCleaning)
                       : static_cast<uint8_t>(outputs & ~wire::outputs::kCleaning);
    });
}

// The result is the busy state itself: 0 is both "not busy" and a failure, told apart by the slot.
int32_t cpu_usb_get_cizhuangji_clean_busy(intptr_t* slot) noexcept {
    uint8_t sensors = 0;
    if (failed(slot, register_read_byte(slot, wire::reg::kSensors, sensors))) return 0;
    return bit_result((sensors & wire::sensor::kCleaningIdle) == 0);
}

int32_t cpu_usb_set_uv_lamp_high_Left(intptr_t* slot, int32_t level) noexcept {
    return set_lamp_level(slot, level, wire::kLeftLampShift);
}

int32_t cpu_usb_set_uv_lamp_high_right(intptr_t* slot, int32_t level) noexcept {
    return set_lamp_level(slot, level, wire::kRightLampShift);
}

}  // namespace boardlink::ops

BOARDLINK_DEFINE_EXPORTS(BOARDLINK_MAINTENANCE_EXPORTS)
