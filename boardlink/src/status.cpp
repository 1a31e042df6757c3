// Board status and identity: the machine mode byte and its fields, the presence check, the key
// state, the printer-ready byte and the printer state. One 1-byte request per export.
#include "exports.h"
#include "link.h"

namespace boardlink {
namespace {

// The machine mode byte is read straight into the caller's byte, which then holds only the field:
// exactly one byte is stored, so a wider variable keeps its other bytes.
int32_t read_mode_field(intptr_t* slot, uint8_t* out, uint8_t (*field)(uint8_t)) noexcept {
    if (failed(slot, register_read(slot, wire::reg::kMachineMode, out, 1))) return 0;
    *out = field(*out);
    return 1;
}

}  // namespace
}  // namespace boardlink

namespace boardlink::ops {

int32_t cpu_usb_get_machine_mode(intptr_t* slot, uint8_t* mode) noexcept {
    return read_register_or_fail(slot, wire::reg::kMachineMode, mode, 1);
}

int32_t cpu_usb_get_language_mode(intptr_t* slot, uint8_t* language) noexcept {
    return read_mode_field(slot, language, wire::language_mode);
}

int32_t cpu_usb_get_board_machine_length(intptr_t* slot, uint8_t* length) noexcept {
    return read_mode_field(slot, length, wire::machine_length);
}

int32_t cpu_usb_get_board_picbegin_picend_change(intptr_t* slot, uint8_t* flag) noexcept {
    return read_mode_field(slot, flag, wire::picture_exchange_flag);
}

int32_t cpu_usb_get_board_machine_version(intptr_t* slot, uint8_t* version) noexcept {
    return read_mode_field(slot, version, wire::machine_version);
}

// Only whether the board answers matters; the byte is discarded and the request's own result is
// passed on, so callers test it for nonzero.
int32_t cpu_usb_adjust_device_in(intptr_t* slot) noexcept {
    uint8_t discarded = 0;
    return done_or_failed(slot, register_read(slot, wire::reg::kMachineMode, &discarded, 1));
}

int32_t cpu_usb_get_key_state(intptr_t* slot, uint8_t* state) noexcept {
    return read_register_or_fail(slot, wire::reg::kKeyState, state, 1);
}

int32_t cpu_usb_set_reset_key_state(intptr_t* slot) noexcept {
    return write_byte_or_fail(slot, wire::reg::kKeyState, wire::kKeyStateCleared);
}

int32_t cpu_usb_set_printer_state(intptr_t* slot, int32_t state) noexcept {
    return write_byte_or_fail(slot, wire::reg::kPrinterState, static_cast<uint8_t>(state));
}

int32_t cpu_usb_get_printer_ready(intptr_t* slot, uint8_t* ready) noexcept {
    return read_register_or_fail(slot, wire::reg::kPrinterReady, ready, 1);
}

}  // namespace boardlink::ops

BOARDLINK_DEFINE_EXPORTS(BOARDLINK_STATUS_EXPORTS)
