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
// gives none, with the reason noted. Only the address the call leaves is looked at, not the call's
// result. The driver fills a pointer-sized value: 4 bytes in the 32-bit DLL, 8 in the 64-bit build.
void* shared_buffer_address(intptr_t* slot) noexcept {
    const intptr_t handle = slot_handle(slot);
    if (handle == 0) {
        note_failure(BOARDLINK_FAILURE_SLOT_CLOSED);
        return nullptr;
    }
    uintptr_t address = 0;
    const platform::driver_result asked =
        driver_control(handle, wire::kBufferAddressCode, nullptr, 0, &address, sizeof address);
    if (address == 0) {
        if (asked.done) note_failure(BOARDLINK_FAILURE_NO_SHARED_BUFFER);
        else note_failure(BOARDLINK_FAILURE_DRIVER_REFUSED, asked.error);
    }
    return reinterpret_cast<void*>(address);
}

// A copy larger than the shared buffer is the host's mistake, and one that would write past the
// buffer: it is said on stderr and in the trace, and noted as the failure's reason.
[[gnu::cold, gnu::noinline]] void refuse_copy(std::size_t size, std::size_t room) noexcept {
    char sizes[96];
    char* at = sizes;
    const auto put_number = [&at](std::size_t value) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0) *at++ = digits[--count];
    };
    const auto put_text = [&at](const char* text) {
        while (*text != '\0') *at++ = *text++;
    };
    put_number(size);
    put_text(" bytes is larger than the shared transfer buffer's ");
    put_number(room);
    *at = '\0';
    const char* pieces[] = {"boardlink simulator: cpu_usb_copy_buf_to_board: a copy of ", sizes, "; nothing was copied"};
    platform::report(pieces, 3);
    trace::note(pieces, 3);
    note_failure(BOARDLINK_FAILURE_COPY_TOO_LARGE);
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
// reads in a row, or after BOARDLINK_FIFO_WAIT_LIMIT_MS of the board's time or of the system's,
// whichever passes first: the simulated board's virtual clock can stand still, and the wait must
// end all the same. The millisecond ticks wrap every 49.7 days; the unsigned difference of two
// ticks is the time between them across a wrap too.
int32_t cpu_usb_get_fifo_prepare(intptr_t* slot) noexcept {
    const uint32_t start = platform::now_ms();
    const uint32_t system_start = platform::system_ms();
    unsigned failed_in_a_row = 0;
    for (bool first = true;; first = false) {
        uint8_t prepared = 0;
        const request_outcome read = register_read(slot, wire::reg::kFifoPrepared, &prepared, 1);
        if (read.handle == 0) {
            // The slot was closed: by an earlier failure, or by another thread ending the wait.
            // Nothing is left to close.
            note_failure(first ? BOARDLINK_FAILURE_SLOT_CLOSED : BOARDLINK_FAILURE_CLOSED_DURING_WAIT);
            return 0;
        }
        if (read) {
            if (prepared != 0) break;
            failed_in_a_row = 0;
        } else if (++failed_in_a_row >= BOARDLINK_FIFO_WAIT_FAILED_READS) {
            board_failed(slot, read);
            note_failure(BOARDLINK_FAILURE_FIFO_FAILED_READS, read.error);
            return 0;
        }
        if (static_cast<uint32_t>(platform::now_ms() - start) >= BOARDLINK_FIFO_WAIT_LIMIT_MS ||
            static_cast<uint32_t>(platform::system_ms() - system_start) >= BOARDLINK_FIFO_WAIT_LIMIT_MS) {
            board_failed(slot, read);
            note_failure(BOARDLINK_FAILURE_FIFO_TIME_LIMIT);
            return 0;
        }
    }
    return write_byte_or_fail(slot, wire::reg::kFifoStart, 1);
}

// DMA begin and end and the buffer address are the board driver's own operations: they go
// straight to the handle without the request lock, and their failure never closes the board.
int32_t cpu_usb_board_dma_begin(intptr_t* slot) noexcept {
    const intptr_t handle = slot_handle(slot);
    if (handle == 0) {
        note_failure(BOARDLINK_FAILURE_SLOT_CLOSED);
        return 0;
    }
    const uint32_t channel = 0;
    const platform::driver_result begun = driver_control(handle, wire::kDmaBeginCode, &channel, sizeof channel, nullptr, 0);
    if (!begun.done) note_failure(BOARDLINK_FAILURE_DRIVER_REFUSED, begun.error);
    return begun.done ? 1 : 0;
}

int32_t cpu_usb_board_dma_end(intptr_t* slot) noexcept {
    const intptr_t handle = slot_handle(slot);
    platform::driver_result ended;
    if (handle != 0) ended = driver_control(handle, wire::kDmaEndCode, nullptr, 0, nullptr, 0);
    // The FIFO start goes back to 0 whatever the driver said; only this write can close the board.
    if (failed(slot, register_write_byte(slot, wire::reg::kFifoStart, 0))) return 0;
    if (!ended.done) note_failure(BOARDLINK_FAILURE_DRIVER_REFUSED, ended.error);
    return ended.done ? 1 : 0;
}

// One straight copy from the caller's memory into the driver's buffer: no staging, no allocation.
// A negative length would become a copy of gigabytes; it copies nothing and gives 0 instead. The
// board's driver does not say how large its buffer is, so there the host's length is copied as it
// is; the simulated board says, and a copy larger than its buffer is refused, not written past it.
int32_t cpu_usb_copy_buf_to_board(intptr_t* slot, const void* data, int32_t length) noexcept {
    if (length < 0) {
        note_failure(BOARDLINK_FAILURE_BAD_ARGUMENT);
        return 0;
    }
    void* buffer = shared_buffer_address(slot);
    if (buffer == nullptr) return 0;
    const auto size = static_cast<std::size_t>(length);
    if (const std::size_t room = platform::shared_buffer_room(buffer); size > room) [[unlikely]] {
        refuse_copy(size, room);
        return 0;
    }
    if (size > 0) std::memcpy(buffer, data, size);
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
