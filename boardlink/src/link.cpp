// Device link: opening and closing the board, the request primitive under the request lock, the
// raw register, test register and address parameter exports, and the port version.
#include "exports.h"
#include "link.h"

#include <atomic>

#include "platform.h"
#include "trace.h"

namespace boardlink {
namespace {

// The board's driver: the EZ-USB general-purpose driver's first device. The library opens no
// other board.
constexpr char kDevicePath[] = "\\\\.\\EZUSB-0";

constexpr int32_t kPortVersion = BOARDLINK_PORT_VERSION;

// A negative length from the host is passed on as the driver's 32-bit size; the driver (which
// checks the caller's buffer for that size) refuses it, and the request fails.
uint32_t length_as_size(int32_t length) noexcept { return static_cast<uint32_t>(length); }

uint32_t number_as_value(int32_t number) noexcept { return static_cast<uint32_t>(number); }

// A request whose data stage is the host's buffer with the host's length (the raw register and
// address parameter exports), handed to the driver as it is. The library never reads it; the
// driver reads a write's bytes only when it takes the request, so the trace may read them only
// then: a refused write may have been refused for that very buffer (shorter than its length, say).
request_outcome host_buffer_request(intptr_t* slot, uint32_t request, uint32_t reg, uint32_t direction, void* data,
                                    uint32_t length) noexcept {
    if (trace::on()) [[unlikely]]
        trace::host_buffer_follows();
    return board_control_request(slot, request, reg, direction, data, length);
}

// Inlined into each raw register operation: each is one request and the failure convention.
// `hosts_buffer`: the data stage is the host's buffer, as host_buffer_request says.
[[gnu::always_inline]] inline int32_t one_request(intptr_t* slot, uint8_t request, int32_t number, uint8_t direction,
                                                  void* data, uint32_t length, bool hosts_buffer) noexcept {
    const uint32_t value = number_as_value(number);
    return done_or_failed(slot, hosts_buffer ? host_buffer_request(slot, request, value, direction, data, length)
                                             : board_control_request(slot, request, value, direction, data, length));
}

std::atomic_ref<intptr_t> slot_ref(intptr_t* slot) noexcept { return std::atomic_ref<intptr_t>(*slot); }

// One request under the lock. The traced copy lets the trace make room for its line before the lock
// is taken and write what cannot wait after it is left, so nothing slow happens under the lock; the
// untraced copy pays nothing for that. Once the lock is left the driver says what it has to say of
// the request (platform::request_done).
template <bool Traced>
request_outcome send_request(intptr_t* slot, uint32_t request, uint32_t reg, uint32_t direction, void* data,
                             uint32_t length) noexcept {
    const auto read_slot = [slot] { return Traced ? slot_handle(slot) : load_slot(slot); };
    if (read_slot() == 0) return {};
    if constexpr (Traced) trace::before_driver_call();
    platform::request_lock_enter();
    // The handle is read again under the lock: a host thread that closed this slot in between
    // must not make the library send on a handle of 0.
    const intptr_t handle = read_slot();
    if (handle == 0) {
        platform::request_lock_leave();
        return {};
    }
    const wire::control_block block = wire::make_control_block(
        static_cast<uint8_t>(direction), static_cast<uint8_t>(request), static_cast<uint16_t>(reg));
    const platform::driver_result result = platform::device_control(
        handle, wire::kVendorRequestCode, block.data(), static_cast<uint32_t>(block.size()), data, length);
    if constexpr (Traced)
        trace::driver_call(wire::kVendorRequestCode, block.data(), static_cast<uint32_t>(block.size()), data, length,
                           result.returned, result.done);
    platform::request_lock_leave();
    platform::request_done();
    if constexpr (Traced) trace::after_driver_call();
    return {handle, result.error, result.done};
}

// Kept out of line, so the untraced request keeps its registers to itself.
[[gnu::noinline, gnu::cold]] request_outcome traced_request(intptr_t* slot, uint32_t request, uint32_t reg,
                                                            uint32_t direction, void* data, uint32_t length) noexcept {
    return send_request<true>(slot, request, reg, direction, data, length);
}

}  // namespace

request_outcome board_control_request(intptr_t* slot, uint32_t request, uint32_t reg, uint32_t direction,
                                      void* data, uint32_t length) noexcept {
    if (trace::on()) [[unlikely]]
        return traced_request(slot, request, reg, direction, data, length);
    return send_request<false>(slot, request, reg, direction, data, length);
}

int32_t close_board(intptr_t* slot) noexcept {
    const intptr_t handle = slot == nullptr ? 0 : slot_ref(slot).exchange(0, std::memory_order_acq_rel);
    if (trace::on()) [[unlikely]]
        trace::slot_read(slot, handle);
    if (handle == 0) {
        note_failure(BOARDLINK_FAILURE_SLOT_CLOSED);
        return 0;
    }
    uint32_t error = 0;
    const int32_t closed = platform::close_device(handle, error);
    if (closed == 0) note_failure(BOARDLINK_FAILURE_DRIVER_REFUSED, error);
    return closed;
}

int32_t board_failed(intptr_t* slot, const request_outcome& failed) noexcept {
    uint32_t ignored_error = 0;  // the export failed already; a failed close adds nothing to say
    intptr_t expected = failed.handle;
    if (slot != nullptr && expected != 0 &&
        slot_ref(slot).compare_exchange_strong(expected, 0, std::memory_order_acq_rel, std::memory_order_acquire))
        platform::close_device(failed.handle, ignored_error);
    if (failed.handle == 0) note_failure(BOARDLINK_FAILURE_SLOT_CLOSED);
    else note_failure(BOARDLINK_FAILURE_DRIVER_REFUSED, failed.error);
    return 0;
}

}  // namespace boardlink

namespace boardlink::ops {

intptr_t open_usb_board_seiko(void) noexcept {
    uint32_t error = 0;
    const intptr_t handle = platform::open_device(kDevicePath, error);
    if (handle == 0) {
        note_failure(BOARDLINK_FAILURE_NO_DEVICE, error);
        return 0;
    }
    intptr_t opening_slot = handle;
    if (failed(&opening_slot, register_write_byte(&opening_slot, wire::reg::kOpening, 1))) return 0;
    return handle;
}

int32_t open_usb_board(void) noexcept { return -1; }

int32_t close_usb_board(intptr_t* slot) noexcept { return close_board(slot); }

int32_t cpu_usb_get_port_version(void) noexcept { return kPortVersion; }

int32_t cpu_usb_read_register(intptr_t* slot, int32_t reg, uint8_t* value) noexcept {
    return one_request(slot, wire::kRegisterRequest, reg, wire::kDirectionRead, value, 1, false);
}

int32_t cpu_usb_write_register(intptr_t* slot, int32_t reg, int32_t value) noexcept {
    uint8_t low_byte = static_cast<uint8_t>(value);
    return one_request(slot, wire::kRegisterRequest, reg, wire::kDirectionWrite, &low_byte, 1, false);
}

int32_t cpu_usb_test_read_register(intptr_t* slot, int32_t reg, int32_t length, void* buffer) noexcept {
    return one_request(slot, wire::kTestRegisterRequest, reg, wire::kDirectionRead, buffer, length_as_size(length), true);
}

int32_t cpu_usb_test_write_register(intptr_t* slot, int32_t reg, int32_t length, const void* buffer) noexcept {
    return one_request(slot, wire::kTestRegisterRequest, reg, wire::kDirectionWrite, const_cast<void*>(buffer),
                       length_as_size(length), true);
}

int32_t cpu_usb_set_address_param(intptr_t* slot, int32_t param, int32_t length, const void* buffer) noexcept {
    return one_request(slot, wire::kAddressParamRequest, param, wire::kDirectionWrite, const_cast<void*>(buffer),
                       length_as_size(length), true);
}

int32_t cpu_usb_get_address_param(intptr_t* slot, int32_t param, int32_t length, void* buffer) noexcept {
    return one_request(slot, wire::kAddressParamRequest, param, wire::kDirectionRead, buffer, length_as_size(length), true);
}

}  // namespace boardlink::ops

BOARDLINK_DEFINE_EXPORTS(BOARDLINK_LINK_EXPORTS)
