// A session as a capture Wireshark reads: a pcapng file with one interface of USBPcap packets
// (link type 249, the format USBPcap writes on Windows). Each vendor request is one control
// transfer in two packets, as USBPcap 1.5 and later capture them: the setup stage (the 8 setup
// bytes, then the bytes of a write) and the completion (the status, then the answer of a read).
// All numbers are little-endian, as USBPcap writes them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common.h"
#include "tracekit.h"

namespace tracekit {
namespace {

using namespace detail;

constexpr uint16_t kUrbFunctionVendorDevice = 0x0017;
constexpr uint32_t kUsbdStatusStall = 0xC0000004;  // what a device that refuses a request shows
constexpr uint32_t kLongestTransfer = 0xFFFF;        // wLength is 16 bits

void pad(std::string& out) {
    while (out.size() % 4 != 0) out += '\0';
}

void block(std::string& out, uint32_t type, const std::string& body) {
    const auto length = static_cast<uint32_t>(12 + body.size());
    put_u32(out, type);
    put_u32(out, length);
    out += body;
    put_u32(out, length);
}

void option(std::string& body, uint16_t code, const std::string& value) {
    put_u16(body, code);
    put_u16(body, static_cast<uint16_t>(value.size()));
    body += value;
    pad(body);
}

void end_of_options(std::string& body) { put_u32(body, 0); }

struct usbpcap_header {
    uint64_t irp;
    uint32_t status;
    bool from_device;  // the completion travels back up the stack
    uint16_t bus, device;
    uint8_t endpoint;
    uint32_t data_length;
    uint8_t stage;
};

std::string packet_header(const usbpcap_header& h) {
    std::string out;
    put_u16(out, kUsbPcapControlHeaderLength);
    put_u64(out, h.irp);
    put_u32(out, h.status);
    put_u16(out, kUrbFunctionVendorDevice);
    out += static_cast<char>(h.from_device ? 1 : 0);
    put_u16(out, h.bus);
    put_u16(out, h.device);
    out += static_cast<char>(h.endpoint);
    out += static_cast<char>(kTransferControl);
    put_u32(out, h.data_length);
    out += static_cast<char>(h.stage);
    return out;
}

// An enhanced packet block: `bytes` captured of a packet `original` bytes long.
void packet_block(std::string& out, std::optional<int64_t> time_us, const std::string& bytes, uint64_t original,
                  const std::string& comment) {
    const uint64_t stamp = time_us && *time_us > 0 ? static_cast<uint64_t>(*time_us) : 0;
    std::string body;
    put_u32(body, 0);  // interface 0
    put_u32(body, static_cast<uint32_t>(stamp >> 32));
    put_u32(body, static_cast<uint32_t>(stamp & 0xFFFFFFFF));
    put_u32(body, static_cast<uint32_t>(bytes.size()));
    put_u32(body, static_cast<uint32_t>(original));
    body += bytes;
    pad(body);
    if (!comment.empty()) {
        option(body, 1, comment);
        end_of_options(body);
    }
    block(out, kBlockEnhancedPacket, body);
}

std::string comment_of(const session& s, const request& r) {
    if (s.source != source_kind::trace) return {};
    std::string comment = "trace line " + std::to_string(r.line);
    if (r.call != kNoCall && r.call < s.calls.size()) comment += ", " + call_signature(s.calls[r.call]);
    if (r.repeats > 1) comment += ", first of " + std::to_string(r.repeats) + " alike";
    return comment;
}

// The section header and the one interface description that open the capture.
void header_blocks(std::string& out) {
    std::string body;
    put_u32(body, kPcapngByteOrderMagic);
    put_u16(body, 1);
    put_u16(body, 0);
    put_u64(body, UINT64_MAX);  // section length not given
    option(body, 4, "boardlink tracekit");
    end_of_options(body);
    block(out, kPcapngSectionHeader, body);

    body.clear();
    put_u16(body, kLinkUsbPcap);
    put_u16(body, 0);
    put_u32(body, 0);  // no snapshot length limit
    option(body, 2, "boardlink");
    option(body, kOptionTimeResolution, std::string(1, '\x06'));  // microseconds
    end_of_options(body);
    block(out, kBlockInterface, body);
}

// One transfer of a request: its setup packet and, unless it went unanswered, its completion.
// Only the first of a trace line's repeats carries the line's comment.
void transfer_blocks(const session& s, const request& r, uint64_t irp, bool first_repeat, std::string& out) {
    const auto length = static_cast<uint16_t>(r.length);
    std::string setup;
    setup += static_cast<char>(kVendorToDevice | (r.read ? kDeviceToHost : 0));
    setup += static_cast<char>(r.request_code);
    put_u16(setup, r.number);
    put_u16(setup, r.index);
    put_u16(setup, length);
    const std::string known(r.data.begin(), r.data.end());
    const auto bus = static_cast<uint16_t>(r.bus >= 0 ? r.bus : 1);
    const auto device = static_cast<uint16_t>(r.device >= 0 ? r.device : 1);
    const uint8_t endpoint = r.read ? kDeviceToHost : 0x00;  // endpoint 0, IN or OUT
    const uint32_t answered = r.read && r.result == outcome::ok ? length : 0;
    const uint32_t written = r.read ? 0 : length;
    std::string first = packet_header({irp, 0, false, bus, device, endpoint, 8 + written, kStageSetup});
    first += setup;
    if (!r.read) first += known;
    packet_block(out, r.time_us, first, kUsbPcapControlHeaderLength + 8 + written, first_repeat ? comment_of(s, r) : std::string());
    if (r.result == outcome::unanswered) return;
    const uint32_t status = r.result == outcome::ok ? 0 : kUsbdStatusStall;
    std::string second = packet_header({irp, status, true, bus, device, endpoint, answered, kStageComplete});
    if (r.read && r.result == outcome::ok) second += known;
    packet_block(out, r.time_us, second, kUsbPcapControlHeaderLength + answered, {});
}

// The bytes the capture of `s` takes, counted without making it: every repeat of a line after
// the first takes the bytes of the second. Nullopt as soon as the count passes `most`.
std::optional<uint64_t> capture_bytes(const session& s, uint64_t most) {
    std::string scratch;
    header_blocks(scratch);
    uint64_t total = scratch.size();
    if (total > most) return std::nullopt;
    for (const request& r : s.requests) {
        if (!in_capture(r) || r.repeats == 0) continue;
        scratch.clear();
        transfer_blocks(s, r, 0, true, scratch);
        uint64_t bytes = scratch.size();
        if (r.repeats > 1) {
            scratch.clear();
            transfer_blocks(s, r, 0, false, scratch);
            bytes += uint64_t{r.repeats - 1} * scratch.size();  // at most 2^32 x 2^18: no overflow
        }
        if (bytes > most - total) return std::nullopt;
        total += bytes;
    }
    return total;
}

// Counts what the capture of `s` holds into `summary` and checks it against the limits; the
// capture's size in bytes, or nullopt with `error`.
std::optional<uint64_t> plan(const session& s, capture_summary& summary, std::string& error,
                             const capture_options& options) {
    summary = {};
    for (const request& r : s.requests) {
        if (in_capture(r)) summary.transfers += r.repeats;
        else if (r.code != kVendorRequestCode) summary.left_out += r.repeats;
        else summary.too_long += r.repeats;
    }
    if (summary.transfers > options.max_transfers) {
        error = "the session holds " + std::to_string(summary.transfers) + " control transfers, more than the " +
                std::to_string(options.max_transfers) + " one capture may hold";
        return std::nullopt;
    }
    const std::optional<uint64_t> bytes = capture_bytes(s, options.max_bytes);
    if (!bytes) {
        error = "the session's " + std::to_string(summary.transfers) + " control transfers take more than " +
                std::to_string(options.max_bytes) + " bytes, the most one capture may take";
        return std::nullopt;
    }
    if (summary.left_out != 0)
        summary.notes.push_back(std::to_string(summary.left_out) +
                                " driver calls that do not go over the bus (DMA begin and end, the buffer address) are not in the capture");
    if (summary.too_long != 0)
        summary.notes.push_back(std::to_string(summary.too_long) +
                                " requests longer than 65535 bytes (a control transfer's most) are not in the capture");
    return bytes;
}

// Hands the capture's blocks to `put` in order, a transfer at a time as each is made; false as
// soon as `put` fails.
template <typename Put>
bool put_blocks(const session& s, Put put) {
    std::string blocks;
    header_blocks(blocks);
    if (!put(blocks)) return false;
    uint64_t irp = 0x10000;
    for (const request& r : s.requests) {
        if (!in_capture(r)) continue;
        for (uint32_t n = 0; n < r.repeats; ++n, irp += 0x10) {
            blocks.clear();
            transfer_blocks(s, r, irp, n == 0, blocks);
            if (!put(blocks)) return false;
        }
    }
    return true;
}

}  // namespace

bool in_capture(const request& r) { return r.code == kVendorRequestCode && r.length <= kLongestTransfer; }

bool make_pcapng(const session& s, std::string& out, capture_summary& summary, std::string& error,
                 const capture_options& options) {
    const std::optional<uint64_t> bytes = plan(s, summary, error, options);
    if (!bytes) return false;
    out.clear();
    out.reserve(static_cast<std::size_t>(*bytes));
    put_blocks(s, [&out](const std::string& blocks) {
        out += blocks;
        return true;
    });
    return true;
}

bool write_pcapng(const session& s, const std::string& path, capture_summary& summary, std::string& error,
                  const capture_options& options) {
    if (!plan(s, summary, error, options)) return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = std::string("the file cannot be created: ") + std::strerror(errno);
        return false;
    }
    // A failed write or close is a failure whether or not the C library gave a reason in errno.
    int failure = 0;
    bool written = put_blocks(s, [&](const std::string& blocks) {
        if (std::fwrite(blocks.data(), 1, blocks.size(), file) == blocks.size()) return true;
        failure = errno;
        return false;
    });
    if (std::fclose(file) != 0 && written) {
        written = false;
        failure = errno;
    }
    if (!written) {
        error = "the file cannot be written: ";
        error += failure != 0 ? std::strerror(failure) : "the system gave no reason";
        return false;
    }
    return true;
}

}  // namespace tracekit
