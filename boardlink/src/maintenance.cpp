// Maintenance and peripherals: pumps, cutter, ink state, the two cleaning controls and the UV lamp
// levels. The library keeps no copy of any of these outputs: read-modify-write exports read the
// register each time.
#include "link.h"
#include "port.h"

namespace boardlink {
namespace {

constexpr uint8_t kSensorRegister = 0x0B;           // read: ink state, cleaning busy bit
constexpr uint8_t kOutputsRegister = 0x0C;          // the switched outputs, one whole byte
constexpr uint8_t kCleaningCommandRegister = 0x10;
constexpr uint8_t kCleaningBusyRegister = 0x11;
constexpr uint8_t kLampRegister = 0x17;

constexpr uint8_t kInkStateBit = 0x80;              // in the sensor byte
constexpr uint8_t kCleaningIdleBit = 0x01;          // in the sensor byte; clear while cleaning runs
constexpr uint8_t kCleaningBit = 0x01;              // in the outputs byte

// Whole bytes written to the outputs register: each write replaces all eight bits, whatever
// another export set there before.
constexpr uint8_t kPumpOn = 0x01;
constexpr uint8_t kPumpOff = 0x00;
constexpr uint8_t kPump3On = 0x82;
constexpr uint8_t kPump3Off = 0x80;
constexpr uint8_t kCutterIdle = 0x80;
constexpr uint8_t kCutterCut = 0x00;
constexpr uint8_t kInkResetStart = 0x80;
constexpr uint8_t kInkResetEnd = 0x00;
constexpr uint32_t kInkResetPauseMs = 1000;

constexpr uint8_t kCleanCommand = 0x01;
constexpr uint8_t kOffCommand = 0x02;

// Pumps 1 and 2 look only at the low byte of their switch; this is one operation under two names.
int32_t set_pump(intptr_t* slot, int32_t on) noexcept {
    return write_byte_or_fail(slot, kOutputsRegister, static_cast<uint8_t>(on) != 0 ? kPumpOn : kPumpOff);
}

// A command of 0 means "no command": it sends nothing and does not look at the slot.
int32_t send_cleaning_command(intptr_t* slot, int32_t value, uint8_t command) noexcept {
    if (value == 0) return 1;
    return write_byte_or_fail(slot, kCleaningCommandRegister, command);
}

// Written back even when the level is out of range and the byte is unchanged.
int32_t set_lamp_level(intptr_t* slot, int32_t level, unsigned shift) noexcept {
    return rewrite_byte(slot, kLampRegister, [&](uint8_t lamps) { return wire::lamp_byte(lamps, level, shift); });
}

}  // namespace
}  // namespace boardlink

using namespace boardlink;

extern "C" {

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_pump1(intptr_t* slot, int32_t on) noexcept {
    return set_pump(slot, on);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_pump2(intptr_t* slot, int32_t on) noexcept {
    return set_pump(slot, on);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_pump3(intptr_t* slot, int32_t on) noexcept {
    return write_byte_or_fail(slot, kOutputsRegister, on != 0 ? kPump3On : kPump3Off);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_cut_down(intptr_t* slot, int32_t value) noexcept {
    return write_byte_or_fail(slot, kOutputsRegister, value == 0 ? kCutterIdle : kCutterCut);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_ink_state(intptr_t* slot, int32_t* state) noexcept {
    *state = 0;
    uint8_t sensors = 0;
    if (const request_outcome sent = register_read_byte(slot, kSensorRegister, sensors); !sent)
        return board_failed(slot, sent);
    *state = (sensors & kInkStateBit) != 0 ? 1 : 0;
    return 1;
}

// The pause runs without the request lock, so other threads' requests go on meanwhile. When the
// closing write fails, the 0x80 already on the board is not undone.
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_reset_ink_state(intptr_t* slot) noexcept {
    if (const request_outcome sent = register_write_byte(slot, kOutputsRegister, kInkResetStart); !sent)
        return board_failed(slot, sent);
    active_port.pause_ms(kInkResetPauseMs);
    return write_byte_or_fail(slot, kOutputsRegister, kInkResetEnd);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_hj_set_printer_clean(intptr_t* slot, int32_t value) noexcept {
    return send_cleaning_command(slot, value, kCleanCommand);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_hj_set_printer_off(intptr_t* slot, int32_t value) noexcept {
    return send_cleaning_command(slot, value, kOffCommand);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_hj_get_printer_clean_busy(intptr_t* slot, uint8_t* busy) noexcept {
    return read_register_or_fail(slot, kCleaningBusyRegister, busy, 1);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_cizhuangji_clean(intptr_t* slot, int32_t on) noexcept {
    return rewrite_byte(slot, kOutputsRegister, [on](uint8_t outputs) {
        return on != 0 ? static_cast<uint8_t>(outputs | kCleaningBit) : static_cast<uint8_t>(outputs & ~kCleaningBit);
    });
}

// The result is the busy state itself: 0 is both "not busy" and a failure, told apart by the slot.
BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_get_cizhuangji_clean_busy(intptr_t* slot) noexcept {
    uint8_t sensors = 0;
    if (const request_outcome sent = register_read_byte(slot, kSensorRegister, sensors); !sent)
        return board_failed(slot, sent);
    return (sensors & kCleaningIdleBit) == 0 ? 1 : 0;
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_uv_lamp_high_Left(intptr_t* slot, int32_t level) noexcept {
    return set_lamp_level(slot, level, wire::kLeftLampShift);
}

BOARDLINK_API int32_t BOARDLINK_CALL cpu_usb_set_uv_lamp_high_right(intptr_t* slot, int32_t level) noexcept {
    return set_lamp_level(slot, level, wire::kRightLampShift);
}

}  // extern "C"

BOARDLINK_DO_NOTHING_EXPORT(cpu_usb_get_cizhuangji_will_print)
BOARDLINK_DO_NOTHING_EXPORT(cpu_usb_set_cizhuangji_online)
BOARDLINK_DO_NOTHING_EXPORT(cpu_usb_set_cizhuangji_print_flag)
