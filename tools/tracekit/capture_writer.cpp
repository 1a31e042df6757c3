// Requests as a capture Wireshark reads: a pcapng file with one interface of USBPcap packets
// (link type 249, the format USBPcap writes on Windows). Each vendor request is one control
// transfer in two packets, as USBPcap 1.5 and later capture them: the setup stage (the 8 setup
// bytes, then the bytes of a write) and the completion (the status, then the answer of a read).
// All numbers are little-endian, as USBPcap writes them. The capture is made a record at a time
// as a reader hands them over; each line's transfers are checked against the limits before any
// of them is written.
#include <algorithm>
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

// The comment of a transfer: the trace line it came from and its call. A pcapng option is at most
// 65535 bytes; a comment is kept far shorter.
std::string comment_text(std::string text) {
    constexpr std::size_t kLongestComment = 1000;
    if (text.size() > kLongestComment) text = text.substr(0, kLongestComment - 3) + "...";
    return text;
}

// A call's result as its last completion carries it; arguments too long for a comment are shown
// as "..." so that the result itself is always whole.
// Empty when no comment can be written that a reader takes back as this result (a call whose
// export name or text a trace allowed but a result comment cannot hold).
std::string result_comment(const call& c) {
    std::string text = call_result_text(c);
    if (text.size() > kMostResultBytes) {
        call shorter = c;
        shorter.arguments = {"..."};
        text = call_result_text(shorter);
    }
    return text.size() <= kMostResultBytes && parse_export_result(text) ? text : std::string();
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

// One transfer of a request: its setup packet and, unless it went unanswered, its completion with
// the bytes a read returned (all it asked for, or the fewer the trace or capture says) and, when
// the transfer ended a call, the call's result as the completion's comment.
void transfer_blocks(const request& r, uint64_t irp, std::optional<int64_t> time_us, const std::string& comment,
                     const std::string& result, std::string& out) {
    const auto length = static_cast<uint16_t>(r.length);
    std::string setup;
    setup += static_cast<char>(kVendorToDevice | (r.read ? kDeviceToHost : 0));
    setup += static_cast<char>(r.request_code);
    put_u16(setup, r.number);
    put_u16(setup, r.index);
    put_u16(setup, length);
    const auto bus = static_cast<uint16_t>(r.bus >= 0 ? r.bus : 1);
    const auto device = static_cast<uint16_t>(r.device >= 0 ? r.device : 1);
    const uint8_t endpoint = r.read ? kDeviceToHost : 0x00;  // endpoint 0, IN or OUT
    const uint32_t answered =
        r.read && r.result == outcome::ok ? (r.returned && *r.returned < length ? *r.returned : uint32_t{length}) : 0;
    const uint32_t written = r.read ? 0 : length;
    const std::size_t known = std::min<std::size_t>(r.data.size(), r.read ? answered : written);
    std::string first = packet_header({irp, 0, false, bus, device, endpoint, 8 + written, kStageSetup});
    first += setup;
    if (!r.read) first.append(r.data.begin(), r.data.begin() + static_cast<std::ptrdiff_t>(known));
    packet_block(out, time_us, first, kUsbPcapControlHeaderLength + 8 + written, comment);
    if (r.result == outcome::unanswered) return;
    const uint32_t status = r.result == outcome::ok ? 0 : kUsbdStatusStall;
    std::string second = packet_header({irp, status, true, bus, device, endpoint, answered, kStageComplete});
    if (r.read) second.append(r.data.begin(), r.data.begin() + static_cast<std::ptrdiff_t>(known));
    packet_block(out, time_us, second, kUsbPcapControlHeaderLength + answered, result);
}

// The comment of a trace line's first transfer: the line, and how many alike transfers it begins.
std::string first_comment(const request& r, const std::string& comment) {
    return comment_text(r.repeats > 1 && !comment.empty() ? comment + ", first of " + std::to_string(r.repeats) + " alike"
                                                          : comment);
}

// The time of transfer `n` of a run of `repeats` spread evenly from `first` to `last`: a run
// without a last time, or with one before its first, keeps its first time.
std::optional<int64_t> run_time(const request& r, uint32_t n) {
    if (!r.time_us || !r.last_time_us || r.repeats < 2 || *r.last_time_us < *r.time_us) return r.time_us;
    // The span fits 64 bits unsigned; each product below is under 2^32 * 2^32.
    const uint64_t span = static_cast<uint64_t>(*r.last_time_us) - static_cast<uint64_t>(*r.time_us);
    const uint64_t gaps = r.repeats - 1;
    const uint64_t offset = span / gaps * n + span % gaps * n / gaps;
    return static_cast<int64_t>(static_cast<uint64_t>(*r.time_us) + offset);
}

}  // namespace

bool in_capture(const request& r) { return r.code == kVendorRequestCode && r.length <= kLongestTransfer; }

capture_writer::capture_writer(std::function<bool(std::string_view)> put, const capture_options& options)
    : put_(std::move(put)), options_(options) {}

bool capture_writer::put(std::string_view bytes) {
    if (put_failed_) return false;
    if (!put_(bytes)) {
        put_failed_ = true;
        return false;
    }
    summary_.bytes += bytes.size();
    return true;
}

std::optional<int64_t> capture_writer::stamp(std::optional<int64_t> time_us) {
    if (!time_us) return time_us;  // written as 0, as a capture without times has them
    if (last_stamp_ && *time_us < *last_stamp_) return last_stamp_;
    last_stamp_ = time_us;
    return time_us;
}

bool capture_writer::add(const record& r, source_kind source) {
    const bool trace = source == source_kind::trace;
    switch (r.what) {
    case record::kind::call: {
        // The call's result goes on the completion of its last request in the capture, when all
        // its requests came with it: a call whose result is known, unless it was written whole
        // with more requests than a record holds (a call written early whose return came before
        // any other line holds all its requests).
        std::size_t last = r.requests.size();
        for (std::size_t i = 0; i < r.requests.size(); ++i)
            if (in_capture(r.requests[i]) && r.requests[i].repeats != 0) last = i;
        std::string result;
        if (trace) {
            if (r.c.result == "..." || (!r.c.pending && r.requests.size() >= kMostNestedRequests)) ++summary_.results_apart;
            else if (last == r.requests.size()) ++summary_.results_without_request;
            else result = result_comment(r.c);
            if (last_calls_.size() >= 4096 && last_calls_.find(r.c.thread) == last_calls_.end())
                last_calls_.erase(last_calls_.begin());
            last_calls_[r.c.thread] = {r.c, r.requests};
        }
        bool ok = true;
        for (std::size_t i = 0; i < r.requests.size(); ++i) {
            const request& q = r.requests[i];
            ok = add_request(q, trace ? "trace line " + std::to_string(q.line) + ", " + call_signature(r.c) : std::string(),
                             i == last ? result : std::string()) &&
                 ok;
        }
        return ok;
    }
    case record::kind::request: {
        std::string comment;
        if (trace) {
            comment = "trace line " + std::to_string(r.r.line);
            if (r.call_line != 0)
                comment += ", in " + (r.call_name ? *r.call_name : std::string()) + " of line " + std::to_string(r.call_line);
        }
        return add_request(r.r, comment);
    }
    case record::kind::repeat: {
        // The call made again: its requests go into the capture as often as it was made.
        const auto last = last_calls_.find(r.rp.thread);
        if (last == last_calls_.end()) return !put_failed_ && !over_limit_;
        const std::string comment = "trace line " + std::to_string(r.rp.line) + ", " + call_signature(last->second.first) +
                                    " made again";
        const std::vector<request>& made = last->second.second;
        // What all the calls made again take, counted before any of them is written: the count
        // is on the line, and a capture past a limit is refused before it is written.
        start();
        uint64_t transfers_each = 0, bytes_each = 0, left_out_each = 0, too_long_each = 0;
        for (const request& q : made) {
            if (!in_capture(q)) {
                (q.code != kVendorRequestCode ? left_out_each : too_long_each) += q.repeats;
                continue;
            }
            if (q.repeats == 0) continue;
            transfers_each += q.repeats;
            bytes_each = saturating_sum(bytes_each, transfer_bytes(q, comment, {}));
        }
        summary_.left_out = saturating_sum(summary_.left_out, saturating_product(r.rp.count, left_out_each));
        summary_.too_long = saturating_sum(summary_.too_long, saturating_product(r.rp.count, too_long_each));
        const uint64_t transfers = saturating_product(r.rp.count, transfers_each);
        if (transfers == 0) return !put_failed_ && !over_limit_;
        if (put_failed_ || over_limit_ || !within_limits(transfers, saturating_product(r.rp.count, bytes_each))) {
            summary_.transfers = saturating_sum(summary_.transfers, transfers);  // for the message of finish()
            return false;
        }
        // The calls made again spread evenly from the first of them to the last, as a run's
        // transfers do; each call's requests keep their offsets from the call's first.
        const bool started = !made.empty() && made.front().time_us.has_value();
        const int64_t call_start = started ? *made.front().time_us : 0;
        bool ok = true;
        for (uint64_t n = 0; n < r.rp.count && ok; ++n) {
            std::optional<int64_t> at;
            if (r.rp.time_us && *r.rp.time_us >= r.rp.first_us) {
                const uint64_t span = static_cast<uint64_t>(*r.rp.time_us) - static_cast<uint64_t>(r.rp.first_us);
                const uint64_t gaps = r.rp.count > 1 ? r.rp.count - 1 : 1;
                // span / gaps * n stays within span; the remainder's product may not fit 64 bits
                // for a count past 2^32, and is then taken in long double.
                const uint64_t rest = span % gaps;
                const uint64_t offset =
                    span / gaps * n + (n != 0 && rest > UINT64_MAX / n
                                           ? static_cast<uint64_t>(static_cast<long double>(rest) * n / gaps)
                                           : rest * n / gaps);
                at = r.rp.first_us + static_cast<int64_t>(offset);
            }
            for (const request& q : made) {
                if (!in_capture(q)) continue;  // counted above
                request again = q;
                if (at && q.time_us && started && *q.time_us >= call_start) {
                    again.time_us = *at + (*q.time_us - call_start);
                    if (again.last_time_us && q.time_us) again.last_time_us = *again.time_us + (*q.last_time_us - *q.time_us);
                }
                ok = add_request(again, comment) && ok;
            }
        }
        return ok;
    }
    default: return !put_failed_ && !over_limit_;
    }
}

void capture_writer::start() {
    if (started_) return;
    started_ = true;
    blocks_.clear();
    header_blocks(blocks_);
    put(blocks_);
}

bool capture_writer::within_limits(uint64_t transfers, uint64_t bytes) {
    if (transfers > options_.max_transfers - std::min(options_.max_transfers, summary_.transfers) ||
        bytes > options_.max_bytes - std::min(options_.max_bytes, summary_.bytes))
        over_limit_ = true;
    return !over_limit_;
}

// The bytes of a trace line's transfers: every repeat after the first takes the bytes of the
// second, and the last the bytes of the call's result besides. Times and ids take no more or
// fewer bytes, so the transfers are made without them. At most 2^32 x 2^18 bytes: no overflow.
uint64_t capture_writer::transfer_bytes(const request& r, const std::string& comment, const std::string& result) {
    std::string first, other, last;
    transfer_blocks(r, 0, r.time_us, first_comment(r, comment), r.repeats == 1 ? result : std::string(), first);
    uint64_t bytes = first.size();
    if (r.repeats > 1) {
        transfer_blocks(r, 0, r.time_us, {}, {}, other);
        bytes += uint64_t{r.repeats - 1} * other.size();
        if (!result.empty()) {
            transfer_blocks(r, 0, r.time_us, {}, result, last);
            bytes += last.size() - other.size();
        }
    }
    return bytes;
}

bool capture_writer::add_request(const request& r, const std::string& comment, const std::string& result) {
    start();
    if (!in_capture(r)) {
        if (r.code != kVendorRequestCode) summary_.left_out += r.repeats;
        else summary_.too_long += r.repeats;
        return !put_failed_ && !over_limit_;
    }
    if (put_failed_ || over_limit_) {
        summary_.transfers += r.repeats;  // counted for the message of finish()
        return false;
    }
    if (r.repeats == 0) return true;
    // What the line's transfers take, checked before any is written.
    if (!within_limits(r.repeats, transfer_bytes(r, comment, result))) {
        summary_.transfers += r.repeats;
        return false;
    }
    summary_.transfers += r.repeats;
    if (!result.empty()) ++summary_.results;
    // The blocks with their times: each transfer's, spread over the run, and never before the
    // frame written before it.
    blocks_.clear();
    transfer_blocks(r, irp_, stamp(r.time_us), first_comment(r, comment), r.repeats == 1 ? result : std::string(), blocks_);
    if (!put(blocks_)) return false;
    irp_ += 0x10;
    for (uint32_t n = 1; n < r.repeats; ++n, irp_ += 0x10) {
        blocks_.clear();
        transfer_blocks(r, irp_, stamp(run_time(r, n)), {}, n + 1 == r.repeats ? result : std::string(), blocks_);
        if (!put(blocks_)) return false;
    }
    return true;
}

bool capture_writer::finish(std::string& error) {
    start();
    if (summary_.transfers > options_.max_transfers) {
        error = "the session holds " + std::to_string(summary_.transfers) + " control transfers, more than the " +
                std::to_string(options_.max_transfers) + " one capture may hold";
        return false;
    }
    if (over_limit_) {
        error = "the session's " + std::to_string(summary_.transfers) + " control transfers take more than " +
                std::to_string(options_.max_bytes) + " bytes, the most one capture may take";
        return false;
    }
    if (put_failed_) {
        error = "the capture could not be written";
        return false;
    }
    if (summary_.left_out != 0)
        summary_.notes.push_back(std::to_string(summary_.left_out) +
                                 " driver calls that do not go over the bus (DMA begin and end, the buffer address) are not in the capture");
    if (summary_.results_without_request != 0)
        summary_.notes.push_back(std::to_string(summary_.results_without_request) +
                                 " export calls made no request the capture holds: their results are on no frame");
    if (summary_.results_apart != 0)
        summary_.notes.push_back(std::to_string(summary_.results_apart) +
                                 " export calls whose requests the trace shows apart from them (written before they"
                                 " returned, or more than " +
                                 std::to_string(kMostNestedRequests) + " requests) have their results on no frame");
    if (summary_.too_long != 0)
        summary_.notes.push_back(std::to_string(summary_.too_long) +
                                 " requests longer than 65535 bytes (a control transfer's most) are not in the capture");
    return true;
}

namespace {

// Whether the capture of these records stays within the limits: counted without keeping it.
bool fits(const std::vector<record>& records, source_kind source, capture_summary& summary, std::string& error,
          const capture_options& options) {
    capture_writer count([](std::string_view) { return true; }, options);
    for (const record& r : records) count.add(r, source);
    const bool ok = count.finish(error);
    summary = count.summary();
    return ok;
}

bool write_records(const std::vector<record>& records, source_kind source,
                   const std::function<bool(std::string_view)>& put, capture_summary& summary, std::string& error,
                   const capture_options& options) {
    capture_writer writer(put, options);
    for (const record& r : records) writer.add(r, source);
    const bool ok = writer.finish(error);
    summary = writer.summary();
    return ok;
}

}  // namespace

bool make_pcapng(const session& s, std::string& out, capture_summary& summary, std::string& error,
                 const capture_options& options) {
    out.clear();
    const std::vector<record> records = records_of(s);
    if (!fits(records, s.source, summary, error, options)) return false;
    const auto append = [&out](std::string_view bytes) {
        out += bytes;
        return true;
    };
    return write_records(records, s.source, append, summary, error, options);
}

bool write_pcapng(const session& s, const std::string& path, capture_summary& summary, std::string& error,
                  const capture_options& options) {
    const std::vector<record> records = records_of(s);
    if (!fits(records, s.source, summary, error, options)) return false;  // before the file is made
    output_file file;
    if (file.open(path, {}, error) != output_file::status::ok) return false;
    std::string write_error;
    const auto put = [&](std::string_view bytes) { return file.write(bytes, write_error) == output_file::status::ok; };
    if (!write_records(records, s.source, put, summary, error, options)) {
        if (!write_error.empty()) error = write_error;
        return false;
    }
    return file.commit(error) == output_file::status::ok;
}

}  // namespace tracekit
