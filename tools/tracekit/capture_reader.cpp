// Captures: classic pcap and pcapng files of either byte order, holding USBPcap packets (taken on
// Windows, link type 249) or Linux usbmon packets (link types 189 and 220). Of the USB traffic
// only the board's vendor control requests are kept (bRequest 0xB8, 0xB9, 0xB7, to the device),
// each submission paired with its completion and handed over, in the order of the submissions,
// once it is complete.
//
// The file is read a block or record at a time. Every length in the file is checked against the
// bytes that are there before it is used; a block or record that does not fit is an error at its
// byte offset, and the first error ends the read. Nothing is allocated from a length the file
// states: of a packet only its first kKeptPacketBytes are kept (more than any header with a
// control transfer's setup and 65535 data bytes), the rest is read past. What waits between
// blocks is bounded too: transfers held back behind an earlier one not yet complete, other
// devices' open submissions, a section's interfaces.
#include <algorithm>
#include <deque>
#include <map>

#include "common.h"
#include "parsers.h"
#include "tracekit.h"

namespace tracekit::detail {
namespace {

constexpr std::size_t kKeptPacketBytes = 256 * 1024;
constexpr std::size_t kMostWaiting = 1024;            // transfers held back behind an earlier one
constexpr uint64_t kMostWaitingBytes = 16u << 20;      // and their bytes
constexpr std::size_t kMostForeign = 4096;            // other requests' submissions still open
constexpr std::size_t kMostInterfaces = 65536;        // interfaces of one pcapng section

struct packet {
    std::size_t frame = 0;
    uint64_t offset = 0;  // of its block or record, for errors
    uint32_t link = 0;
    bool big_endian = false;  // the byte order of the file section (usbmon headers follow it)
    std::optional<int64_t> time_us;
    std::string_view data;  // the captured bytes, up to kKeptPacketBytes of them
    uint64_t size = 0;      // the captured bytes, all of them
    std::optional<export_result> ends_call;  // a pcapng comment that is an export's result
};

// A time stamp in units of 10^-n or 2^-n seconds, in microseconds.
std::optional<int64_t> to_microseconds(uint64_t stamp, bool base_two, unsigned n, int64_t offset_seconds) {
    uint64_t us = 0;
    if (base_two) {
        if (n > 63) return std::nullopt;
        const uint64_t whole = stamp >> n;
        const uint64_t fraction = stamp & ((uint64_t{1} << n) - 1);
        if (whole > UINT64_MAX / 1'000'000) return std::nullopt;
        us = whole * 1'000'000 + static_cast<uint64_t>(static_cast<double>(fraction) * 1e6 / static_cast<double>(uint64_t{1} << n));
    } else if (n >= 6) {
        us = stamp;
        for (unsigned i = 6; i < n && us != 0; ++i) us /= 10;
    } else {
        us = stamp;
        for (unsigned i = n; i < 6; ++i) {
            if (us > UINT64_MAX / 10) return std::nullopt;
            us *= 10;
        }
    }
    if (us > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    const auto signed_us = static_cast<int64_t>(us);
    if (offset_seconds > INT64_MAX / 1'000'000 || offset_seconds < INT64_MIN / 1'000'000) return std::nullopt;
    const int64_t shift = offset_seconds * 1'000'000;
    if (shift > 0 && signed_us > INT64_MAX - shift) return std::nullopt;
    return signed_us + shift;
}

// One control transfer of the board, from its setup stage on.
struct transfer {
    request r;
    bool done = false;  // completed, or known never to be
    std::size_t bytes = 0;
};

// Pairs the setup stages of the board's control requests with their completions, and hands the
// transfers over in the order of their setup stages as each is complete.
class usb_reader {
public:
    explicit usb_reader(std::deque<record>& out) : out_(out) {}

    // False with `error` for a packet whose own header does not hold together.
    bool add(const packet& p, std::string& error) {
        if (p.link == kLinkUsbPcap) return add_usbpcap(p, error);
        return add_usbmon(p, p.link == kLinkUsbLinuxMmapped ? 64 : 48, error);
    }

    void finish() {
        for (transfer& t : waiting_) {
            if (!t.done) {
                t.r.result = outcome::unanswered;
                ++unanswered_;
            }
            hand_over(std::move(t.r));
        }
        waiting_.clear();
        if (unanswered_ != 0) note(std::to_string(unanswered_) + " of the board's requests have no completion in the capture");
        if (given_up_ != 0)
            note(std::to_string(given_up_) + " of them were still waiting for their completion behind " +
                 std::to_string(kMostWaiting) + " later requests, and are shown as not answered");
        if (other_transfers_ != 0)
            note(std::to_string(other_transfers_) + " packets of bulk, interrupt or isochronous transfers were left aside");
        if (other_requests_ != 0)
            note(std::to_string(other_requests_) + " control requests that are not the board's were left aside");
        if (orphans_ != 0) note(std::to_string(orphans_) + " completions whose submission the capture does not hold were left aside");
        if (cut_setups_ != 0) note(std::to_string(cut_setups_) + " setup stages cut short by the capture were left aside");
    }

    void note(std::string message) {
        record r;
        r.what = record::kind::note;
        r.note = {0, 0, std::move(message)};
        out_.push_back(std::move(r));
    }

private:
    void hand_over(request r) {
        record out;
        out.what = record::kind::request;
        out.r = std::move(r);
        out_.push_back(std::move(out));
    }

    transfer* find(uint64_t key) {
        const auto open = open_.find(key);
        return open == open_.end() ? nullptr : &waiting_[static_cast<std::size_t>(open->second - first_)];
    }

    void account(transfer& t) {
        const std::size_t bytes = sizeof(transfer) + t.r.data.size();
        waiting_bytes_ += bytes;
        waiting_bytes_ -= t.bytes;
        t.bytes = bytes;
    }

    // Hands over the complete transfers at the front; past the bound, the oldest is taken as
    // never answered (its completion, should it come, has no submission left).
    void deliver() {
        while (!waiting_.empty()) {
            transfer& front = waiting_.front();
            if (!front.done) {
                if (waiting_.size() <= kMostWaiting && waiting_bytes_ <= kMostWaitingBytes) return;
                front.r.result = outcome::unanswered;
                ++unanswered_;
                ++given_up_;
                for (auto open = open_.begin(); open != open_.end(); ++open) {
                    if (open->second != first_) continue;
                    open_.erase(open);
                    break;
                }
            }
            waiting_bytes_ -= front.bytes;
            hand_over(std::move(front.r));
            waiting_.pop_front();
            ++first_;
        }
    }

    void add_foreign(uint64_t key) {
        erase_foreign(key);
        foreign_[key] = foreign_serial_;
        foreign_order_[foreign_serial_++] = key;
        if (foreign_.size() > kMostForeign) {
            foreign_.erase(foreign_order_.begin()->second);
            foreign_order_.erase(foreign_order_.begin());
        }
    }

    bool erase_foreign(uint64_t key) {
        const auto found = foreign_.find(key);
        if (found == foreign_.end()) return false;
        foreign_order_.erase(found->second);
        foreign_.erase(found);
        return true;
    }

    // Any submission under an id ends what was open under it, whoever's it is (a board request,
    // another device's, or one whose setup the capture cut short): that was never answered.
    void retire(uint64_t key) {
        transfer* earlier = find(key);
        if (earlier == nullptr) return;
        earlier->r.result = outcome::unanswered;
        earlier->done = true;
        ++unanswered_;
        open_.erase(key);
    }

    // A setup stage: the board's requests begin a transfer, everything else is counted aside.
    void setup(const packet& p, uint64_t key, std::string_view setup, int bus, int device, std::string_view out_data,
               uint32_t out_length) {
        const auto request_type = static_cast<uint8_t>(setup[0]);
        const auto request_code = static_cast<uint8_t>(setup[1]);
        const bool ours = (request_type & ~kDeviceToHost) == kVendorToDevice && request_name(request_code) != nullptr;
        retire(key);
        if (!ours) {
            ++other_requests_;
            add_foreign(key);
            deliver();
            return;
        }
        erase_foreign(key);
        const byte_reader fields(setup, false);  // the setup packet is little-endian on every host
        transfer t;
        t.r.line = p.frame;
        t.r.time_us = p.time_us;
        t.r.request_code = request_code;
        t.r.read = (request_type & kDeviceToHost) != 0;
        t.r.number = fields.u16(2);
        t.r.index = fields.u16(4);
        t.r.length = fields.u16(6);
        t.r.bus = bus;
        t.r.device = device;
        if (!t.r.read) {
            const std::size_t kept = std::min<std::size_t>({out_data.size(), out_length, t.r.length});
            t.r.data.assign(out_data.begin(), out_data.begin() + static_cast<std::ptrdiff_t>(kept));
        }
        open_[key] = first_ + waiting_.size();
        waiting_.push_back(std::move(t));
        account(waiting_.back());
        deliver();
    }

    // The end of a transfer: its status and, for a read, the answer and the bytes the completion
    // says were moved (null: the answer came in an earlier data stage).
    void complete(const packet& p, uint64_t key, int bus, int device, bool ok, const std::string_view* answer,
                  uint32_t moved) {
        transfer* t = find(key);
        if (t != nullptr && (t->r.bus != bus || t->r.device != device)) {
            // Another device's completion under the id of the board's open request: not its answer,
            // and the board's request, whose id was taken again, was never answered.
            retire(key);
            t = nullptr;
        }
        if (t == nullptr) {
            // Another device's or another request's completion is set aside with its submission.
            if (!erase_foreign(key)) ++orphans_;
            deliver();
            return;
        }
        t->r.end_line = p.frame;
        t->r.result = ok ? outcome::ok : outcome::failed;
        t->r.ends_call = p.ends_call;
        if (t->r.read && answer != nullptr) keep(t->r, *answer, moved);
        if (!ok) t->r.returned.reset();
        t->done = true;
        account(*t);
        open_.erase(key);
        deliver();
    }

    // At most the transfer's length: a device cannot answer more than was asked. A read that
    // moved fewer bytes than its length says how many.
    static void keep(request& r, std::string_view bytes, uint32_t moved) {
        const std::size_t kept = std::min<std::size_t>(bytes.size(), r.length);
        r.data.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept));
        if (r.read && moved < r.length) r.returned = moved;
        else r.returned.reset();
    }

    // USBPcap: a 27-byte header (28 with the control stage), all little-endian.
    bool add_usbpcap(const packet& p, std::string& error) {
        const byte_reader h(p.data, false);
        if (p.size < kUsbPcapHeaderLength) {
            error = "a USBPcap packet of " + std::to_string(p.size) + " bytes is shorter than its " +
                    std::to_string(kUsbPcapHeaderLength) + "-byte header";
            return false;
        }
        const uint16_t header_length = h.u16(0);
        if (header_length < kUsbPcapHeaderLength || header_length > p.size) {
            error = "the USBPcap header length " + std::to_string(header_length) + " does not fit the packet's " +
                    std::to_string(p.size) + " bytes";
            return false;
        }
        const uint64_t irp = h.u64(2);
        const uint32_t status = h.u32(10);
        const int bus = h.u16(17);
        const int device = h.u16(19);
        const uint8_t transfer_type = h.u8(22);
        const uint32_t data_length = h.u32(23);
        const std::string_view data = p.data.substr(header_length);
        const uint64_t data_size = p.size - header_length;
        if (data_size > data_length) {
            error = "the USBPcap packet holds " + std::to_string(data_size) + " data bytes but says " +
                    std::to_string(data_length);
            return false;
        }
        if (transfer_type != kTransferControl) {
            ++other_transfers_;
            return true;
        }
        if (header_length < kUsbPcapControlHeaderLength) {
            error = "a USBPcap control packet needs a " + std::to_string(kUsbPcapControlHeaderLength) +
                    "-byte header with its stage, this one is " + std::to_string(header_length);
            return false;
        }
        switch (h.u8(27)) {
        case kStageSetup:  // 8 setup bytes, then the data of a write
            if (data.size() < 8) {
                ++cut_setups_;
                retire(irp);
                add_foreign(irp);
                deliver();
                return true;
            }
            setup(p, irp, data.substr(0, 8), bus, device, data.substr(8), data_length - 8);
            return true;
        case kStageData:  // a write's bytes from the host or a read's answer
            if (transfer* t = find(irp); t != nullptr) {
                keep(t->r, data, data_length);
                account(*t);
            }
            return true;
        case kStageStatus:  // the end, with no data
            complete(p, irp, bus, device, status == 0, nullptr, 0);
            return true;
        case kStageComplete:  // the status, and a read's answer
            complete(p, irp, bus, device, status == 0, &data, data_length);
            return true;
        default:
            error = "unknown USBPcap control stage " + std::to_string(h.u8(27));
            return false;
        }
    }

    // usbmon: the kernel's binary event header in the capturing host's byte order, then the data.
    bool add_usbmon(const packet& p, std::size_t header_size, std::string& error) {
        const byte_reader h(p.data, p.big_endian);
        if (p.size < header_size) {
            error = "a usbmon packet of " + std::to_string(p.size) + " bytes is shorter than its " +
                    std::to_string(header_size) + "-byte header";
            return false;
        }
        const uint64_t id = h.u64(0);
        const char type = static_cast<char>(h.u8(8));
        const uint8_t transfer_type = h.u8(9);
        const int device = h.u8(11);
        const int bus = h.u16(12);
        const uint8_t setup_flag = h.u8(14);
        const uint8_t data_flag = h.u8(15);
        const auto status = static_cast<int32_t>(h.u32(28));
        const uint32_t length = h.u32(32);  // submitted, or moved for a completion
        const uint32_t captured = h.u32(36);
        if (type != 'S' && type != 'C' && type != 'E') {
            error = "unknown usbmon event type 0x" + detail::hex(static_cast<uint8_t>(type), 2);
            return false;
        }
        if (captured > length && type != 'E') {
            error = "the usbmon event delivers " + std::to_string(captured) + " bytes of a " + std::to_string(length) + "-byte transfer";
            return false;
        }
        std::string_view data = p.data.substr(header_size);
        if (data.size() > captured) data = data.substr(0, captured);
        if (transfer_type != kTransferControl) {
            ++other_transfers_;
            return true;
        }
        if (data_flag != 0) data = {};  // '<' or '>': no data with this event
        if (type == 'S') {
            if (setup_flag != 0) {
                ++other_requests_;  // a control submission without its setup packet
                retire(id);
                add_foreign(id);
                deliver();
                return true;
            }
            setup(p, id, p.data.substr(40, 8), bus, device, data, length);
            return true;
        }
        complete(p, id, bus, device, type == 'C' && status == 0, &data, length);
        return true;
    }

    std::deque<record>& out_;
    std::deque<transfer> waiting_;           // in the order of their setup stages
    uint64_t first_ = 0;                     // the number of waiting_'s front, counted from the first transfer
    uint64_t waiting_bytes_ = 0;
    std::map<uint64_t, uint64_t> open_;      // id -> number of the transfer it names, not yet complete
    std::map<uint64_t, uint64_t> foreign_;   // submissions of requests that are not the board's, still open
    std::map<uint64_t, uint64_t> foreign_order_;
    uint64_t foreign_serial_ = 0;
    uint64_t unanswered_ = 0, given_up_ = 0, other_transfers_ = 0, other_requests_ = 0, orphans_ = 0, cut_setups_ = 0;
};

class capture_parser : public parser {
public:
    capture_parser(input& in, std::deque<record>& records, std::vector<problem>& errors)
        : in_(in), errors_(errors), usb_(records) {}

    source_kind source() const override { return source_; }

    bool step() override {
        if (done_) return false;
        if (!started_) {
            started_ = true;
            const std::string_view head = in_.peek(4);
            pcapng_ = head.size() == 4 && byte_reader(head, false).u32(0) == kPcapngSectionHeader;
            if (!pcapng_ && !read_pcap_header()) return end();
            return true;
        }
        if (in_.at_end()) {
            if (!usb_link_) {
                fail(0, "the capture holds no USBPcap or usbmon packets (link type " + std::to_string(first_link_) + ")");
            } else {
                usb_.finish();
                if (other_links_ != 0) usb_.note(std::to_string(other_links_) + " packets of other link types were left aside");
                if (comments_with_nul_ != 0)
                    usb_.note(std::to_string(comments_with_nul_) +
                              " packet comments hold a NUL byte: each was read up to it, as Wireshark shows it");
            }
            return end();
        }
        if (!(pcapng_ ? read_block() : read_record())) return end();
        return true;
    }

private:
    bool end() {
        done_ = true;
        return false;
    }

    // The first error ends the read: a broken container cannot be read on with confidence.
    void fail(uint64_t offset, std::string message) { errors_.push_back({0, offset, std::move(message)}); }

    static bool is_usb(uint32_t link) {
        return link == kLinkUsbPcap || link == kLinkUsbLinux || link == kLinkUsbLinuxMmapped;
    }

    // An interface (or a pcap file) of this link type: the first USB one names the session's source.
    void link_seen(uint32_t link) {
        if (first_link_ == 0) first_link_ = link;
        if (!is_usb(link) || usb_link_) return;
        usb_link_ = true;
        source_ = link == kLinkUsbPcap ? source_kind::usbpcap : source_kind::usbmon;
    }

    bool deliver(packet p) {
        p.frame = ++frames_;
        if (!is_usb(p.link)) {
            ++other_links_;
            return true;
        }
        std::string error;
        if (!usb_.add(p, error)) {
            fail(p.offset, "frame " + std::to_string(p.frame) + ": " + error);
            return false;
        }
        return true;
    }

    // The `size` bytes of a packet, the first kKeptPacketBytes of them kept in view and the rest
    // read past; false when the input ends first.
    bool packet_bytes(uint64_t size, std::string_view& kept) {
        if (size <= kKeptPacketBytes) {
            kept = in_.peek(static_cast<std::size_t>(size));
            return kept.size() == size;
        }
        const std::string_view first = in_.peek(kKeptPacketBytes);
        if (first.size() != kKeptPacketBytes) return false;
        long_packet_.assign(first);
        in_.consume(kKeptPacketBytes);
        if (in_.skip(size - kKeptPacketBytes) != size - kKeptPacketBytes) return false;
        kept = long_packet_;
        return true;
    }

    bool read_pcap_header() {
        const std::string_view bytes = in_.peek(24);
        const byte_reader le(bytes, false);
        if (!le.has(0, 24)) {
            fail(0, "a pcap file header is 24 bytes; the file has " + std::to_string(bytes.size()));
            return false;
        }
        const uint32_t magic = le.u32(0);
        big_ = false;
        if (magic == kPcapMagicMicro || magic == kPcapMagicNano) {
            nano_ = magic == kPcapMagicNano;
        } else {
            const byte_reader be(bytes, true);
            if (be.u32(0) != kPcapMagicMicro && be.u32(0) != kPcapMagicNano) {
                fail(0, "not a pcap or pcapng file (magic 0x" + detail::hex(magic, 8) + ")");
                return false;
            }
            big_ = true;
            nano_ = be.u32(0) == kPcapMagicNano;
        }
        const byte_reader h(bytes, big_);
        if (h.u16(4) != 2) {
            fail(4, "pcap version " + std::to_string(h.u16(4)) + "." + std::to_string(h.u16(6)) + " is not 2.x");
            return false;
        }
        pcap_link_ = h.u32(20) & 0xFFFF;  // the upper bits carry the frame check sequence length
        link_seen(pcap_link_);
        in_.consume(24);
        return true;
    }

    bool read_record() {
        const uint64_t at = in_.offset();
        const std::string_view head = in_.peek(16);
        const byte_reader h(head, big_);
        if (!h.has(0, 16)) {
            fail(at, "the file ends inside a packet record header");
            return false;
        }
        const uint32_t seconds = h.u32(0), fraction = h.u32(4);
        const uint32_t captured = h.u32(8), original = h.u32(12);
        if (captured > original) {
            fail(at, "a record captures " + std::to_string(captured) + " bytes of a " + std::to_string(original) + "-byte packet");
            return false;
        }
        // A length past the end of the file shows when the bytes run out (a file still being
        // written may hold them by then).
        const std::string runs_past = "a record of " + std::to_string(captured) + " bytes runs past the end of the file";
        packet p;
        p.offset = at;
        p.link = pcap_link_;
        p.big_endian = big_;
        p.time_us = int64_t{seconds} * 1'000'000 + (nano_ ? fraction / 1000 : fraction);
        p.size = captured;
        in_.consume(16);
        if (!packet_bytes(captured, p.data)) {
            fail(at, runs_past);
            return false;
        }
        if (!deliver(p)) return false;
        if (captured <= kKeptPacketBytes) in_.consume(captured);
        return true;
    }

    struct interface {
        uint32_t link = 0;
        bool base_two = false;
        unsigned resolution = 6;
        int64_t offset_seconds = 0;
    };

    bool read_block() {
        const uint64_t at = in_.offset();
        const std::string_view head = in_.peek(12);
        const byte_reader le(head, false);
        if (!le.has(0, 12)) {
            fail(at, "the file ends inside a block header");
            return false;
        }
        if (le.u32(0) == kPcapngSectionHeader) {
            // The byte-order magic decides how this section's numbers read.
            const uint32_t order = le.u32(8);
            if (order == kPcapngByteOrderMagic) big_ = false;
            else if (byte_reader(head, true).u32(8) == kPcapngByteOrderMagic) big_ = true;
            else {
                fail(at + 8, "a section header with an unknown byte-order magic 0x" + detail::hex(order, 8));
                return false;
            }
            interfaces_.clear();
        } else if (at == 0) {
            fail(0, "a pcapng file begins with a section header");
            return false;
        }
        const byte_reader r(head, big_);
        const uint32_t type = r.u32(0);
        const uint32_t length = r.u32(4);
        const std::string misfit = "a block length of " + std::to_string(length) +
                                   " does not fit (a multiple of 4, at least 12, within the file)";
        if (length < 12 || length % 4 != 0) {
            fail(at, misfit);
            return false;
        }
        // The block's body: all of it in view, or its first kKeptPacketBytes and the rest read past.
        std::string_view body;
        uint32_t closing = 0;
        const uint64_t body_size = length - 12;
        if (body_size <= kKeptPacketBytes) {
            const std::string_view block = in_.peek(length);
            if (block.size() != length) {
                fail(at, misfit);
                return false;
            }
            body = block.substr(8, static_cast<std::size_t>(body_size));
            closing = byte_reader(block, big_).u32(length - 4);
        } else {
            in_.consume(8);
            if (!packet_bytes(body_size, body)) {
                fail(at, misfit);
                return false;
            }
            const std::string_view end = in_.peek(4);
            if (end.size() != 4) {
                fail(at, misfit);
                return false;
            }
            closing = byte_reader(end, big_).u32(0);
        }
        if (closing != length) {
            fail(at + length - 4, "the block's closing length differs from its opening one");
            return false;
        }
        if (!read_block_body(at, type, body, body_size)) return false;
        in_.consume(body_size <= kKeptPacketBytes ? length : 4);
        return true;
    }

    bool read_block_body(uint64_t at, uint32_t type, std::string_view body, uint64_t body_size) {
        const byte_reader b(body, big_);
        switch (type) {
        case kPcapngSectionHeader:
            if (body_size < 16) {
                fail(at, "a section header block is too short");
                return false;
            }
            if (b.u16(4) != 1) {
                fail(at + 12, "pcapng version " + std::to_string(b.u16(4)) + " is not 1.x");
                return false;
            }
            return true;
        case kBlockInterface: {
            if (body_size < 8) {
                fail(at, "an interface description block is too short");
                return false;
            }
            if (body_size > body.size()) {
                fail(at, "an interface description block of " + std::to_string(body_size + 12) + " bytes; at most " +
                             std::to_string(kKeptPacketBytes + 12) + " are read");
                return false;
            }
            if (interfaces_.size() >= kMostInterfaces) {
                fail(at, "a section describes more than " + std::to_string(kMostInterfaces) + " interfaces");
                return false;
            }
            interface i;
            i.link = b.u16(0);
            link_seen(i.link);
            if (!read_interface_options(body.substr(8), at + 16, i)) return false;
            interfaces_.push_back(i);
            return true;
        }
        case kBlockEnhancedPacket:
        case kBlockPacket: {
            if (body_size < 20) {
                fail(at, "a packet block is too short");
                return false;
            }
            const uint32_t id = type == kBlockEnhancedPacket ? b.u32(0) : b.u16(0);
            const uint64_t stamp = uint64_t{b.u32(4)} << 32 | b.u32(8);
            const uint32_t captured = b.u32(12), original = b.u32(16);
            if (id >= interfaces_.size()) {
                fail(at, "a packet of interface " + std::to_string(id) + ", which the section does not describe");
                return false;
            }
            if (captured > body_size - 20) {
                fail(at, "a packet of " + std::to_string(captured) + " bytes runs past its block");
                return false;
            }
            if (captured > original) {
                fail(at, "a packet captures " + std::to_string(captured) + " bytes of " + std::to_string(original));
                return false;
            }
            const interface& i = interfaces_[id];
            packet p;
            p.offset = at;
            p.link = i.link;
            p.big_endian = big_;
            p.time_us = to_microseconds(stamp, i.base_two, i.resolution, i.offset_seconds);
            p.data = body.substr(20, captured);
            p.size = captured;
            if (type == kBlockEnhancedPacket && !read_packet_options(body, captured, at, p)) return false;
            return deliver(p);
        }
        case kBlockSimplePacket: {  // interface 0, no time
            if (body_size < 4) {
                fail(at, "a simple packet block is too short");
                return false;
            }
            if (interfaces_.empty()) {
                fail(at, "a simple packet before any interface description");
                return false;
            }
            packet p;
            p.offset = at;
            p.link = interfaces_[0].link;
            p.big_endian = big_;
            p.size = std::min<uint64_t>(b.u32(0), body_size - 4);
            p.data = body.substr(4, static_cast<std::size_t>(p.size));
            return deliver(p);
        }
        default:  // name resolution, statistics, journals, custom blocks: nothing for us
            return true;
        }
    }

    // A packet's options (those in view: a packet too long to keep has its options read past): the
    // first comment that is an export's result, which its completion carries.
    bool read_packet_options(std::string_view body, uint32_t captured, uint64_t at, packet& p) {
        const std::size_t start = 20 + ((std::size_t{captured} + 3) & ~std::size_t{3});
        if (start >= body.size()) return true;
        const std::string_view options = body.substr(start);
        const byte_reader o(options, big_);
        for (std::size_t i = 0; i + 4 <= options.size();) {
            const uint16_t code = o.u16(i), length = o.u16(i + 2);
            if (code == 0) break;
            const std::size_t padded = (std::size_t{length} + 3) & ~std::size_t{3};
            if (!o.has(i + 4, padded)) {
                fail(at + 8 + start + i, "a packet option of " + std::to_string(length) + " bytes runs past its block");
                return false;
            }
            if (code == 1) {
                // Wireshark holds a comment as a C string: it keeps, shows and gives a dissector
                // the comment up to its first NUL byte, and nothing of what follows. A comment is
                // read so here too, so that boardctl and the dissector find the same result in it.
                std::string_view comment = o.view(i + 4, length);
                if (const std::size_t nul = comment.find('\0'); nul != std::string_view::npos) {
                    comment = comment.substr(0, nul);
                    ++comments_with_nul_;
                }
                if (!p.ends_call) p.ends_call = parse_export_result(comment);
            }
            i += 4 + padded;
        }
        return true;
    }

    // The interface options that bear on time: its resolution and offset.
    bool read_interface_options(std::string_view options, uint64_t offset, interface& i) {
        const byte_reader o(options, big_);
        for (std::size_t at = 0; at + 4 <= options.size();) {
            const uint16_t code = o.u16(at), length = o.u16(at + 2);
            if (code == 0) break;
            const std::size_t padded = (std::size_t{length} + 3) & ~std::size_t{3};
            if (!o.has(at + 4, padded)) {
                fail(offset + at, "an interface option of " + std::to_string(length) + " bytes runs past its block");
                return false;
            }
            if (code == kOptionTimeResolution && length == 1) {
                const uint8_t resolution = o.u8(at + 4);
                i.base_two = (resolution & 0x80) != 0;
                i.resolution = resolution & 0x7F;
            } else if (code == 14 && length == 8) {
                i.offset_seconds = static_cast<int64_t>(o.u64(at + 4));
            }
            at += 4 + padded;
        }
        return true;
    }

    input& in_;
    std::vector<problem>& errors_;
    usb_reader usb_;
    bool started_ = false, done_ = false, pcapng_ = false;
    bool big_ = false, nano_ = false;
    uint32_t pcap_link_ = 0;
    std::vector<interface> interfaces_;
    std::string long_packet_;  // the kept bytes of a packet too long to view in place
    std::size_t frames_ = 0;
    uint64_t other_links_ = 0;
    uint64_t comments_with_nul_ = 0;
    uint32_t first_link_ = 0;
    bool usb_link_ = false;
    source_kind source_ = source_kind::usbpcap;
};

}  // namespace

std::unique_ptr<parser> make_capture_parser(input& in, std::deque<record>& records, std::vector<problem>& errors) {
    return std::make_unique<capture_parser>(in, records, errors);
}

}  // namespace tracekit::detail

namespace tracekit {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// "375 us", "1.250 ms", "20.000 s": what duration_text writes.
bool is_duration(std::string_view s) {
    const std::size_t space = s.find(' ');
    if (space == std::string_view::npos) return false;
    const std::string_view number = s.substr(0, space), unit = s.substr(space + 1);
    if (unit == "us") return all_digits(number) && number.size() <= 3;
    if (unit != "ms" && unit != "s") return false;
    const std::size_t point = number.find('.');
    return point != std::string_view::npos && all_digits(number.substr(0, point)) && point <= 16 &&
           number.size() == point + 4 && all_digits(number.substr(point + 1));
}

// A result or slot as the trace writes them: a decimal or 0x number, "-", "null", "...".
bool is_value(std::string_view s) {
    if (s.empty() || s.size() > 32) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
    });
}

}  // namespace

std::optional<export_result> parse_export_result(std::string_view comment) {
    if (comment.size() > kMostResultBytes) return std::nullopt;
    const std::size_t open = comment.find('(');
    if (open == 0 || open == std::string_view::npos || open > 64) return std::nullopt;
    const std::string_view name = comment.substr(0, open);
    for (const char c : name)
        if (!(is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return std::nullopt;
    if (is_digit(name[0])) return std::nullopt;
    // The arguments may hold anything; the result follows the last ") -> ".
    const std::size_t arrow = comment.rfind(") -> ");
    if (arrow == std::string_view::npos || arrow < open) return std::nullopt;
    std::string_view rest = comment.substr(arrow + 5);
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t comma = rest.find(", ");
        parts.push_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 2);
    }
    export_result out;
    out.text = std::string(comment);
    out.name = std::string(name);
    std::size_t at = 0;
    if (!is_value(parts[at])) return std::nullopt;
    out.result = std::string(parts[at++]);
    if (at < parts.size() && parts[at].substr(0, 5) == "slot ") {
        if (!is_value(parts[at].substr(5))) return std::nullopt;
        out.slot_after = std::string(parts[at++].substr(5));
    }
    if (at < parts.size() && is_duration(parts[at])) out.duration = std::string(parts[at++]);
    if (at < parts.size()) {
        const std::string_view reason = parts[at];
        const std::size_t space = reason.find(' ');
        const std::string_view word = reason.substr(0, space);
        if (std::find(std::begin(kFailureReasons), std::end(kFailureReasons), word) == std::end(kFailureReasons))
            return std::nullopt;
        if (space != std::string_view::npos) {
            const std::string_view code = reason.substr(space + 1);
            if (word != "driver-refused" || !all_digits(code) || code.size() > 10) return std::nullopt;
            const uint64_t value = std::stoull(std::string(code));
            if (value > UINT32_MAX) return std::nullopt;
            out.system_error = static_cast<uint32_t>(value);
        }
        out.failure = std::string(word);
        ++at;
    }
    if (at != parts.size()) return std::nullopt;
    return out;
}

}  // namespace tracekit
