// Board operations from requests. Every name, bit, value and field comes from the register table
// (boardlink/src/registers.h) and every wire form from wire.h, so what the library sends and what
// this says it sent cannot disagree. The Wireshark dissector (tools/wireshark/boardlink.lua)
// says the same words from the same table; a test compares the two on one capture.
#include "decode_names.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>

#include "common.h"
#include "exports.h"
#include "registers.h"
#include "tracekit.h"
#include "wire.h"

namespace tracekit {

namespace wire = boardlink::wire;

// tracekit.h names the vendor request code for tracekit's users without the library's headers.
static_assert(kVendorRequestCode == wire::kVendorRequestCode);

const char* request_name(uint8_t request_code) {
    switch (request_code) {
    case wire::kRegisterRequest: return "register request";
    case wire::kTestRegisterRequest: return "test register";
    case wire::kAddressParamRequest: return "address parameter";
    default: return nullptr;
    }
}

namespace detail {

const char* encoding_name(wire::encoding how) {
    switch (how) {
    case wire::encoding::number: return "number";
    case wire::encoding::signed_number: return "signed_number";
    case wire::encoding::choice: return "choice";
    case wire::encoding::flag: return "flag";
    case wire::encoding::bits: return "bits";
    case wire::encoding::fields: return "fields";
    case wire::encoding::move_block: return "move_block";
    case wire::encoding::image_length: return "image_length";
    case wire::encoding::digit_triples: return "digit_triples";
    }
    return "raw";
}

}  // namespace detail

namespace {

using detail::hex;
using detail::register_text;

std::string join(const std::vector<std::string>& words, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i != 0) out += separator;
        out += words[i];
    }
    return out;
}

// The bytes as far as they are known: "01 02 +6 more", "(4 bytes not known)", "no data".
std::string raw_text(const std::vector<uint8_t>& data, uint32_t length) {
    if (length == 0 && data.empty()) return "no data";
    if (data.empty()) return "(" + std::to_string(length) + " bytes not known)";
    std::string text = detail::hex_bytes(data);
    if (data.size() < length) text += " +" + std::to_string(length - data.size()) + " more";
    return text;
}

uint32_t little_endian(const std::vector<uint8_t>& data, std::size_t at, std::size_t count) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value |= static_cast<uint32_t>(data[at + i]) << (8 * i);
    return value;
}

// Named bits: each set bit's words, and a clear bit's words when the table gives them and `when`
// allows (a direction bit means something only while its motor moves).
std::string describe_bits(uint8_t byte, std::span<const wire::bit_meaning> bits) {
    std::vector<std::string> words;
    uint8_t named = 0;
    for (const wire::bit_meaning& bit : bits) {
        named = static_cast<uint8_t>(named | bit.mask);
        if ((byte & bit.mask) != 0) words.emplace_back(bit.set);
        else if (bit.clear != nullptr && (bit.when == 0 || (byte & bit.when) != 0)) words.emplace_back(bit.clear);
    }
    if (const uint8_t unnamed = static_cast<uint8_t>(byte & ~named); unnamed != 0)
        words.push_back("unnamed bits 0x" + hex(unnamed, 2));
    return words.empty() ? "none" : join(words, ", ");
}

std::string describe_fields(uint8_t byte, std::span<const wire::field_meaning> fields, operation& op) {
    std::vector<std::string> words;
    uint8_t covered = 0;
    for (const wire::field_meaning& field : fields) {
        const auto mask = static_cast<uint8_t>((1u << field.width) - 1u);
        const auto value = static_cast<uint8_t>((byte >> field.shift) & mask);
        covered = static_cast<uint8_t>(covered | (mask << field.shift));
        words.push_back(std::string(field.name) + " " + std::to_string(value));
        op.parts.emplace_back(field.name, value);
    }
    if (const uint8_t other = static_cast<uint8_t>(byte & ~covered); other != 0)
        words.push_back("other bits 0x" + hex(other, 2));
    return join(words, ", ");
}

std::string describe_choice(uint8_t byte, std::span<const wire::value_meaning> values) {
    for (const wire::value_meaning& value : values)
        if (value.value == byte) return value.meaning;
    return "no named value";
}

template <std::size_t N>
std::array<uint8_t, N> first_bytes(const std::vector<uint8_t>& data) {
    std::array<uint8_t, N> block{};
    std::copy_n(data.begin(), N, block.begin());
    return block;
}

std::string describe_move(const std::vector<uint8_t>& data, operation& op) {
    const wire::move_plan plan = wire::read_move_block(first_bytes<7>(data));
    const uint64_t steps = uint64_t{plan.units} * wire::kMoveUnitSteps + plan.remainder;
    op.parts = {{"units", plan.units}, {"remainder", plan.remainder}, {"speed", plan.speed},
                {"steps", static_cast<int64_t>(steps)}};
    return std::to_string(plan.units) + " units, remainder " + std::to_string(plan.remainder) + ", speed " +
           std::to_string(plan.speed) + " (" + std::to_string(steps) + " steps)";
}

std::string describe_image_length(const std::vector<uint8_t>& data, operation& op) {
    const wire::image_length_values read = wire::read_image_length_block(first_bytes<10>(data));
    std::vector<std::string> shown;
    for (const uint16_t value : read.values) {
        op.values.push_back(value);
        shown.push_back(std::to_string(value));
    }
    if (!read.length) return join(shown, " ") + ", not length x1..x5";
    op.value = *read.length;
    // The multiples past 16 bits travelled cut: the length the host asked for, and what the
    // board received in their place.
    std::vector<std::string> wrapped, values;
    for (uint32_t k = 2; k <= read.values.size(); ++k) {
        if (uint32_t{*read.length} * k <= 0xFFFF) continue;
        wrapped.push_back("x" + std::to_string(k));
        values.push_back(std::to_string(read.values[k - 1]));
    }
    if (wrapped.empty()) return std::to_string(*read.length);
    std::string which = wrapped.back();
    if (wrapped.size() > 1) {
        wrapped.pop_back();
        which = join(wrapped, ", ") + " and " + which;
    }
    op.warnings.push_back(which + " wrapped: " + join(values, ", "));
    return std::to_string(*read.length) + ", " + op.warnings.back();
}

std::string describe_triples(const std::vector<uint8_t>& data, operation& op) {
    std::vector<std::string> shown;
    for (std::size_t i = 0; i + 3 <= data.size(); i += 3) {
        const int32_t value = wire::decode_digit_triple(data[i], data[i + 1], data[i + 2]);
        op.values.push_back(value);
        shown.push_back(std::to_string(value));
    }
    return join(shown, " ");
}

// Reads say what the board answered ("="), writes what the host set (":=").
std::string sign(const request& r) { return r.read ? " = " : " := "; }

void finish(const request& r, operation& op, bool byte_form) {
    if (r.read && r.result != outcome::ok && r.data.empty()) {
        op.text = op.name + (r.result == outcome::failed ? ": read failed" : ": read not answered");
        op.meaning.clear();
        return;
    }
    op.text = op.name + sign(r) + (byte_form ? "0x" + hex(r.data[0], 2) + ": " + op.meaning : op.meaning);
    if (r.result == outcome::failed) op.text += " (failed)";
    else if (r.result == outcome::unanswered) op.text += " (not answered)";
}

operation decode_driver_call(const request& r) {
    operation op;
    op.encoding = "raw";
    switch (r.code) {
    case wire::kDmaBeginCode: op.kind = op.name = "DMA begin"; break;
    case wire::kDmaEndCode: op.kind = op.name = "DMA end"; break;
    case wire::kBufferAddressCode: op.kind = op.name = "buffer address"; break;
    default:
        op.kind = "driver call";
        op.name = "driver call 0x" + hex(r.code, 6);
        break;
    }
    if (r.returned && *r.returned < r.length) {
        // The driver returned fewer bytes than the call's output holds.
        op.meaning = raw_text(r.data, *r.returned);
        op.text = op.name + " (" + op.meaning + ", returned " + std::to_string(*r.returned) + " of " +
                  std::to_string(r.length) + " bytes)";
    } else if (r.code == wire::kBufferAddressCode && r.result == outcome::ok && (r.data.size() == 4 || r.data.size() == 8)) {
        uint64_t address = 0;
        for (std::size_t i = 0; i < r.data.size(); ++i) address |= uint64_t{r.data[i]} << (8 * i);
        op.value = static_cast<int64_t>(address);
        op.meaning = "0x" + hex(address, 1);
        op.text = op.name + " = " + op.meaning;
    } else if (r.code == wire::kDmaEndCode) {
        op.text = op.name;
    } else {
        op.meaning = raw_text(r.data, r.length);
        op.text = op.name + " (" + op.meaning + ")";
    }
    if (r.result == outcome::failed) op.text += " (failed)";
    return op;
}

}  // namespace

operation decode(const request& r) {
    if (r.code != kVendorRequestCode) return decode_driver_call(r);
    operation op;
    op.encoding = "raw";
    const wire::register_use* use = nullptr;
    const char* kind = request_name(r.request_code);
    op.kind = kind != nullptr ? kind : "vendor request 0x" + hex(r.request_code, 2);
    switch (r.request_code) {
    case wire::kRegisterRequest:
        use = wire::find_register_use(r.number, r.read ? wire::kRead : wire::kWrite, r.length);
        if (use != nullptr) {
            op.name = use->name;
            op.encoding = detail::encoding_name(use->how);
        } else {
            op.name = "register " + register_text(r.number);
            op.notes.push_back("the register table has no use of register " + register_text(r.number) + " with " +
                               (r.read ? "R" : "W") + " and " + std::to_string(r.length) + " bytes");
        }
        break;
    case wire::kTestRegisterRequest:
    case wire::kAddressParamRequest: op.name = op.kind + " " + register_text(r.number); break;
    default: op.name = "request 0x" + hex(r.request_code, 2) + " value " + register_text(r.number); break;
    }
    if (r.index != 0) op.notes.push_back("index 0x" + hex(r.index, 4) + " (the board's requests use 0)");

    if (r.read && r.result == outcome::ok && r.returned && *r.returned < r.length) {
        // A short read: the board answered fewer bytes than were asked, which no encoding reads.
        op.notes.push_back("the board answered " + std::to_string(*r.returned) + " of the " + std::to_string(r.length) +
                           " bytes asked");
        op.meaning = raw_text(r.data, *r.returned);
        op.text = op.name + " = " + op.meaning + " (short read: " + std::to_string(*r.returned) + " of " +
                  std::to_string(r.length) + " bytes)";
        return op;
    }
    if (use == nullptr || r.data.size() < r.length) {
        // A read that failed has no answer to know; anything else lacks bytes it had.
        if (use != nullptr && !(r.read && r.result != outcome::ok))
            op.notes.push_back("only " + std::to_string(r.data.size()) + " of " + std::to_string(r.length) + " bytes known");
        op.meaning = raw_text(r.data, r.length);
        finish(r, op, false);
        return op;
    }
    const std::vector<uint8_t>& data = r.data;
    bool byte_form = false;
    switch (use->how) {
    case wire::encoding::number: {
        const uint32_t value = little_endian(data, 0, r.length);
        op.value = value;
        op.meaning = std::to_string(value);
        break;
    }
    case wire::encoding::signed_number: {
        const auto value = static_cast<int32_t>(little_endian(data, 0, 4));
        op.value = value;
        op.meaning = std::to_string(value);
        break;
    }
    case wire::encoding::choice:
        op.value = data[0];
        op.meaning = describe_choice(data[0], use->values);
        byte_form = true;
        break;
    case wire::encoding::flag:
        op.value = data[0];
        op.meaning = use->values.size() == 2 ? use->values[data[0] == 0 ? 0 : 1].meaning : describe_choice(data[0], use->values);
        byte_form = true;
        break;
    case wire::encoding::bits:
        op.value = data[0];
        op.meaning = describe_bits(data[0], use->bits);
        byte_form = true;
        break;
    case wire::encoding::fields:
        op.value = data[0];
        op.meaning = describe_fields(data[0], use->fields, op);
        byte_form = true;
        break;
    case wire::encoding::move_block: op.meaning = describe_move(data, op); break;
    case wire::encoding::image_length: op.meaning = describe_image_length(data, op); break;
    case wire::encoding::digit_triples: op.meaning = describe_triples(data, op); break;
    }
    finish(r, op, byte_form);
    return op;
}

namespace {

// A decimal argument as the trace shows it, within int64.
std::optional<int64_t> argument_number(const std::string& text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end || text.empty()) return std::nullopt;
    return value;
}

// A float argument as the trace shows it: "4 (0x40800000)", its bits in parentheses.
std::optional<float> argument_float(const std::string& text) {
    const std::size_t open = text.find("(0x");
    if (open == std::string::npos || text.size() != open + 12 || text.back() != ')') return std::nullopt;
    uint32_t bits = 0;
    const char* begin = text.data() + open + 3;
    const auto [at, error] = std::from_chars(begin, begin + 8, bits, 16);
    if (error != std::errc() || at != begin + 8) return std::nullopt;
    return std::bit_cast<float>(bits);
}

// The shape letter of each argument ("s i i p" -> s, i, i, p; "a6" -> a).
std::vector<char> shape_of(const detail::export_row& row) {
    std::vector<char> letters;
    for (std::size_t at = 0; at < row.shape.size(); ++at)
        if (at == 0 || row.shape[at - 1] == ' ') letters.push_back(row.shape[at]);
    return letters;
}

const request* first_vendor(const std::vector<request>& requests) {
    for (const request& r : requests)
        if (r.code == kVendorRequestCode) return &r;
    return nullptr;
}

void check_move(const call& c, const std::vector<request>& requests, const motion_settings& settings, call_check& out) {
    if (c.arguments.size() != 5) return;
    const auto type = argument_number(c.arguments[1]), speed = argument_number(c.arguments[2]),
               steps = argument_number(c.arguments[3]);
    if (!type || !speed || !steps || *speed < INT32_MIN || *speed > INT32_MAX || *steps < 0 || *steps > UINT32_MAX) return;
    const bool horizontal = *type == wire::move_type::kHorizontal;
    if (!horizontal && *type != wire::move_type::kVertical && *type != wire::move_type::kVerticalSelect1) return;
    const request* block = first_vendor(requests);
    const uint16_t move_register = horizontal ? wire::reg::kHorizontalMoveBlock : wire::reg::kVerticalMoveBlock;
    if (block == nullptr || block->read || block->request_code != wire::kRegisterRequest || block->number != move_register ||
        block->length != 7 || block->data.size() < 7)
        return;
    const auto sent = first_bytes<7>(block->data);
    const wire::move_plan travelled = wire::read_move_block(sent);
    const auto asked_speed = static_cast<int32_t>(*speed);
    const auto asked_steps = static_cast<uint32_t>(*steps);
    const int32_t length = horizontal ? wire::horizontal_speedup_length(settings.horizontal_speedup_steps, settings.step_to_pulse)
                                      : wire::kVerticalSpeedupLength;
    const wire::move_plan plan = wire::plan_move(static_cast<int32_t>(*type), asked_speed, asked_steps, length);
    if (wire::make_move_block(plan) != sent) {
        // Settings this trace does not show: only what the block says by itself.
        if (travelled.speed == static_cast<uint8_t>(asked_speed) && (asked_speed < 0 || asked_speed > 255))
            out.warnings.push_back("speed " + std::to_string(asked_speed) + " travelled as " + std::to_string(travelled.speed));
        return;
    }
    const uint32_t span = static_cast<uint32_t>(length) * wire::kMoveUnitSteps;
    const bool scaled = asked_steps <= span && *type != wire::move_type::kVerticalSelect1;
    if (!scaled) {
        if (asked_speed != travelled.speed)
            out.warnings.push_back("speed " + std::to_string(asked_speed) + " travelled as " + std::to_string(travelled.speed));
    } else {
        // The speed the library scaled to, before it was cut to a byte.
        const int32_t divisor = horizontal ? length : wire::kVerticalSpeedupLength;
        int32_t value = static_cast<int32_t>(plan.units * static_cast<uint32_t>(asked_speed)) / divisor;
        if (horizontal && value < 2) value = 2;
        if (value != travelled.speed)
            out.warnings.push_back("speed " + std::to_string(asked_speed) + " scaled to " + std::to_string(value) +
                                   " travelled as " + std::to_string(travelled.speed));
        else if (value != asked_speed)
            out.notes.push_back("speed " + std::to_string(asked_speed) + " scaled to " + std::to_string(value) + " over " +
                                std::to_string(plan.units) + " of " + std::to_string(divisor) + " speed-up units");
    }
    if (plan.units > 0xFFFF) {
        const uint64_t steps_sent = uint64_t{travelled.units} * wire::kMoveUnitSteps + travelled.remainder;
        out.warnings.push_back("steps " + std::to_string(asked_steps) + " travelled as " + std::to_string(steps_sent));
    }
}

}  // namespace

bool apply_setting(const call& c, motion_settings& settings) {
    if (c.arguments.size() != 2) return false;
    if (c.name == "cpu_usb_set_horz_speedup_steps") {
        const auto steps = argument_number(c.arguments[1]);
        if (!steps || *steps < INT32_MIN || *steps > INT32_MAX) return false;
        settings.horizontal_speedup_steps = static_cast<int32_t>(*steps);
        return true;
    }
    if (c.name == "cpu_usb_set_step_to_mulse") {
        const auto factor = argument_float(c.arguments[1]);
        if (!factor) return false;
        settings.step_to_pulse = *factor;
        return true;
    }
    return false;
}

call_check check_call(const call& c, const std::vector<request>& requests, const motion_settings& settings) {
    call_check out;
    const detail::export_row* row = detail::find_export(c.name);
    if (row == nullptr || row->does_nothing) return out;
    if (c.name == "cpu_usb_motor_move") {
        check_move(c, requests, settings, out);
        return out;
    }
    const std::vector<char> letters = shape_of(*row);
    if (letters.size() != c.arguments.size()) return out;
    const request* first = first_vendor(requests);
    for (std::size_t i = 0; i < letters.size(); ++i) {
        if (letters[i] != 'i' && letters[i] != 'u') continue;
        const auto value = argument_number(c.arguments[i]);
        if (!value) continue;
        const std::string name(detail::parameter_name(*row, i));
        const std::string asked = name + " " + std::to_string(*value);
        if (name == "reg" || name == "param") {
            // A register or parameter number travels as the request's 16-bit value.
            if (first != nullptr && *value != first->number)
                out.warnings.push_back(asked + " travelled as " + std::to_string(first->number));
            continue;
        }
        if (c.name == "cpu_usb_set_pic_length") {
            if (first != nullptr && !first->read && first->number == wire::reg::kImageLength && first->data.size() >= 2) {
                const auto sent = static_cast<uint16_t>(first->data[0] | first->data[1] << 8);
                if (*value != sent) out.warnings.push_back(asked + " travelled as " + std::to_string(sent));
            }
            continue;
        }
        if (name == "length" || (*value >= 0 && *value <= 255)) continue;
        // A value past a byte that a one-byte write carried cut.
        for (const request& r : requests) {
            if (r.code != kVendorRequestCode || r.read || r.length != 1 || r.data.size() != 1) continue;
            if (r.data[0] != static_cast<uint8_t>(static_cast<uint64_t>(*value))) continue;
            out.warnings.push_back(asked + " travelled as " + std::to_string(r.data[0]));
            break;
        }
    }
    return out;
}

}  // namespace tracekit
