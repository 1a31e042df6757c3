// Image data path: FIFO reset and start, the image settings, DMA through the board's driver, the
// shared transfer buffer, and the page and print counters.
#include <bit>
#include <cstring>

#include "exports.h"
#include "link.h"

namespace boardlink {
namespace {

// The counters are read straight into the caller's int, which holds them in the board's own
// little-endian order only on a little-endian host (every Windows and Linux target we build).
static_assert(std::endian::native == std::endian::little);

// The driver's address of the shared transfer buffer, asked afresh on every use; null when it
// gives none. Only the address the call leaves is looked at, not the call's result. The driver
// fills a pointer-sized value: 4 bytes in the 32-bit DLL, 8 in the 64-bit build.
void* shared_buffer_address(intptr_t* slot) noexcept {
    const intptr_t handle = slot_handle(slot);
    if (handle == 0) return nullptr;
    uintptr_t address = 0;
    driver_control(handle, wire::kBufferAddressCode, nullptr, 0, &address, sizeof address);
    return reinterpret_cast<void*>(address);
}

int32_t read_counter(intptr_t* slot, uint8_t reg, int32_t* counter) noexcept {
    *counter = 0;  // bytes the board does not deliver stay 0
    return read_register_or_fail(slot, reg, counter, 4);
}

}  // namespace
}  // namespace boardlink

namespace boardlink::ops {

int32_t cpu_usb_reset_fifo(intptr_t* slot) noexcept {
    return write_byte_or_fail(slot, wire::reg::kReset, wire::kResetFifo);
}

int32_t cpu_usb_set_pic_begin(intptr_t* slot, int32_t value) noexcept {
    return write_int_or_fail(slot, wire::reg::kImageBegin, value);
}

int32_t cpu_usb_set_pic_end_seiko(intptr_t* slot, int32_t value) noexcept {
    return write_int_or_fail(slot, wire::reg::kImageBegin, value);
}

int32_t cpu_usb_set_pic_end(intptr_t* slot, int32_t value) noexcept {
    return write_int_or_fail(slot, wire::reg::kImageEnd, value);
}

int32_t cpu_usb_set_pic_begin_seiko(intptr_t* slot, int32_t value) noexcept {
    return write_int_or_fail(slot, wire::reg::kImageEnd, value);
}

int32_t cpu_usb_set_pic_length(intptr_t* slot, int32_t length) noexcept {
    const wire::image_length_block block = wire::make_image_length_block(length);
    return write_register_or_fail(slot, wire::reg::kImageLength, block.data(), static_cast<uint32_t>(block.size()));
}

int32_t cpu_usb_set_blank_on(intptr_t* slot, int32_t on) noexcept {
    return write_byte_or_fail(slot, wire::reg::kBlankSwitch, on != 0 ? 1 : 0);
}

// The board reports its FIFO prepared in register 0x0A; the reads follow each other without a
// pause, each under the request lock on its own. A failed read counts as "not yet", so one lost
// transfer does not end a print pass; the wait ends with the failure convention when the slot is
// cleared (by a host thread that gives up, say), after BOARDLINK_FIFO_WAIT_FAILED_READS failed
// reads in a row, or after BOARDLINK_FIFO_WAIT_LIMIT_MS. The millisecond tick wraps every 49.7
// days; the unsigned difference of two ticks is the time between them across a wrap too.
int32_t cpu_usb_get_fifo_prepare(intptr_t* slot) noexcept {
    const uint32_t start = platform::now_ms();
    unsigned failed_in_a_row = 0;
    for (;;) {
        uint8_t prepared = 0;
        const request_outcome read = register_read(slot, wire::reg::kFifoPrepared, &prepared, 1);
        if (read.handle == 0) return 0;  // the slot was closed: nothing is left to close
        if (read) {
            if (prepared != 0) break;
            failed_in_a_row = 0;
        } else if (++failed_in_a_row >= BOARDLINK_FIFO_WAIT_FAILED_READS) {
            return board_failed(slot, read);
        }
        if (static_cast<uint32_t>(platform::now_ms() - start) >= BOARDLINK_FIFO_WAIT_LIMIT_MS)
            return board_failed(slot, read);
    }
    return write_byte_or_fail(slot, wire::reg::kFifoStart, 1);
}

// DMA begin and end and the buffer address are the board driver's own operations: they go
// straight to the handle without the request lock, and their failure never closes the board.
int32_t cpu_usb_board_dma_begin(intptr_t* slot) noexcept {
    const intptr_t handle = slot_handle(slot);
    if (handle == 0) return 0;
    const uint32_t channel = 0;
    return driver_control(handle, wire::kDmaBeginCode, &channel, sizeof channel, nullptr, 0) ? 1 : 0;
}

int32_t cpu_usb_board_dma_end(intptr_t* slot) noexcept {
    const intptr_t handle = slot_handle(slot);
    const bool ended =
        handle != 0 && driver_control(handle, wire::kDmaEndCode, nullptr, 0, nullptr, 0);
    // The FIFO start goes back to 0 whatever the driver said; only this write can close the board.
    if (failed(slot, register_write_byte(slot, wire::reg::kFifoStart, 0))) return 0;
    return ended ? 1 : 0;
}

// One straight copy from the caller's memory into the driver's buffer: no staging, no allocation.
// A negative length would become a copy of gigabytes; it copies nothing and gives 0 instead.
int32_t cpu_usb_copy_buf_to_board(intptr_t* slot, const void* data, int32_t length) noexcept {
    if (length < 0) return 0;
    void* buffer = shared_buffer_address(slot);
    if (buffer == nullptr) return 0;
    if (length > 0) std::memcpy(buffer, data, static_cast<std::size_t>(length));
    return 1;
}

intptr_t cpu_usb_get_buf_to_board(intptr_t* slot) noexcept {
    return reinterpret_cast<intptr_t>(shared_buffer_address(slot));
}

int32_t cpu_usb_get_page_num(intptr_t* slot, int32_t* page) noexcept {
    return read_counter(slot, wire::reg::kPageNumber, page);
}

int32_t cpu_usb_get_print_num(intptr_t* slot, int32_t* print) noexcept {
    return read_counter(slot, wire::reg::kPrintNumber, print);
}

}  // namespace boardlink::ops

BOARDLINK_DEFINE_EXPORTS(BOARDLINK_IMAGE_EXPORTS)
