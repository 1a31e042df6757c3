// Printhead parameter blocks: arrays of 6, 12 or 24 ints travel as blocks of digit triples, one
// register request per block.
#include <algorithm>
#include <array>
#include <cstddef>

#include "exports.h"
#include "link.h"

namespace boardlink {
namespace {

constexpr std::size_t kTripleBytes = std::tuple_size_v<wire::digit_triple>;
constexpr std::size_t kMostValues = 24;

// The most the board takes in one block request. A 24-value block (72 bytes) is cut to its first
// 16 values; the rest is built but not sent, and read back as 0.
constexpr std::size_t kLongestBlockTransfer = 48;

using value_block = std::array<uint8_t, kMostValues * kTripleBytes>;

constexpr uint32_t transfer_length(std::size_t count) {
    return static_cast<uint32_t>(std::min(count * kTripleBytes, kLongestBlockTransfer));
}

int32_t write_block(intptr_t* slot, uint8_t reg, const int32_t* values, std::size_t count) noexcept {
    value_block block{};
    for (std::size_t i = 0; i < count; ++i) {
        const wire::digit_triple triple = wire::encode_digit_triple(values[i]);
        std::copy(triple.begin(), triple.end(), block.begin() + static_cast<std::ptrdiff_t>(i * kTripleBytes));
    }
    return write_register_or_fail(slot, reg, block.data(), transfer_length(count));
}

// The block starts as '0' digits, so every triple the board does not deliver (beyond the
// transfer, or after a short reply) decodes to 0 rather than to stale stack bytes. The caller's
// array is written only once the request has succeeded.
int32_t read_block(intptr_t* slot, uint8_t reg, int32_t* values, std::size_t count) noexcept {
    value_block block;
    block.fill('0');
    if (failed(slot, register_read(slot, reg, block.data(), transfer_length(count)))) return 0;
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t* triple = block.data() + i * kTripleBytes;
        values[i] = wire::decode_digit_triple(triple[0], triple[1], triple[2]);
    }
    return 1;
}

}  // namespace
}  // namespace boardlink

namespace boardlink::ops {

int32_t cpu_usb_set_printhead_param(intptr_t* slot, const int32_t* values) noexcept {
    return write_block(slot, wire::reg::kPrintheadParameters, values, 6);
}

int32_t cpu_usb_get_printhead_param(intptr_t* slot, int32_t* values) noexcept {
    return read_block(slot, wire::reg::kPrintheadParameters, values, 6);
}

int32_t cpu_usb_get_printhead_tempreture(intptr_t* slot, int32_t* values) noexcept {
    return read_block(slot, wire::reg::kTemperatures, values, 6);
}

int32_t cpu_usb_get_printhead_pressure(intptr_t* slot, int32_t* values) noexcept {
    return read_block(slot, wire::reg::kPressures, values, 6);
}

int32_t cpu_usb_set_printhead_param_12(intptr_t* slot, const int32_t* values) noexcept {
    return write_block(slot, wire::reg::kPrintheadParameters, values, 12);
}

int32_t cpu_usb_get_printhead_param_12(intptr_t* slot, int32_t* values) noexcept {
    return read_block(slot, wire::reg::kPrintheadParameters, values, 12);
}

int32_t cpu_usb_get_printhead_tempreture_12(intptr_t* slot, int32_t* values) noexcept {
    return read_block(slot, wire::reg::kTemperatures, values, 12);
}

int32_t cpu_usb_get_printhead_pressure_12(intptr_t* slot, int32_t* values) noexcept {
    return read_block(slot, wire::reg::kPressures, values, 12);
}

int32_t cpu_usb_set_printhead_param_24(intptr_t* slot, const int32_t* values) noexcept {
    return write_block(slot, wire::reg::kPrintheadParameters, values, 24);
}

int32_t cpu_usb_get_printhead_param_24(intptr_t* slot, int32_t* values) noexcept {
    return read_block(slot, wire::reg::kPrintheadParameters, values, 24);
}

int32_t cpu_usb_get_printhead_tempreture_24(intptr_t* slot, int32_t* values) noexcept {
    return read_block(slot, wire::reg::kTemperatures, values, 24);
}

int32_t cpu_usb_get_printhead_pressure_24(intptr_t* slot, int32_t* values) noexcept {
    return read_block(slot, wire::reg::kPressures, values, 24);
}

int32_t cpu_usb_set_printhead_tempreture(intptr_t* slot, const int32_t* values) noexcept {
    return write_block(slot, wire::reg::kSetpoints, values, 24);
}

}  // namespace boardlink::ops

BOARDLINK_DEFINE_EXPORTS(BOARDLINK_PRINTHEAD_EXPORTS)
