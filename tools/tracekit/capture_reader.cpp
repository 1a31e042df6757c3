// Captures: classic pcap and pcapng files of either byte order, holding USBPcap packets (taken on
// Windows, link type 249) or Linux usbmon packets (link types 189 and 220). Of the USB traffic
// only the board's vendor control requests are kept (bRequest 0xB8, 0xB9, 0xB7, to the device),
// each submission paired with its completion.
//
// Every length in the file is checked against the bytes that are there before it is used; a
// block or record that does not fit is an error at its byte offset. Nothing is allocated from a
// length the file states: packets are views into the input.
#include <algorithm>
#include <map>
#include <set>

#include "common.h"
#include "tracekit.h"

namespace tracekit {
namespace {

using namespace detail;

struct packet {
    std::size_t frame = 0;
    uint64_t offset = 0;  // of its block or record, for errors
    uint32_t link = 0;
    bool big_endian = false;  // the byte order of the file section (usbmon headers follow it)
    std::optional<int64_t> time_us;
    std::string_view data;    // the captured bytes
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
    uint64_t key = 0;
    bool done = false;
};

// Pairs the setup stages of the board's control requests with their completions.
class usb_reader {
public:
    explicit usb_reader(session& out) : out_(out) {}

    // False with `error` for a packet whose own header does not hold together.
    bool add(const packet& p, std::string& error) {
        if (p.link == kLinkUsbPcap) return add_usbpcap(p, error);
        return add_usbmon(p, p.link == kLinkUsbLinuxMmapped ? 64 : 48, error);
    }

    void finish() {
        for (transfer& t : transfers_) {
            if (!t.done) {
                t.r.result = outcome::unanswered;
                ++unanswered_;
            }
            out_.requests.push_back(std::move(t.r));
        }
        if (unanswered_ != 0) note(std::to_string(unanswered_) + " of the board's requests have no completion in the capture");
        if (other_transfers_ != 0)
            note(std::to_string(other_transfers_) + " packets of bulk, interrupt or isochronous transfers were left aside");
        if (other_requests_ != 0)
            note(std::to_string(other_requests_) + " control requests that are not the board's were left aside");
        if (orphans_ != 0) note(std::to_string(orphans_) + " completions whose submission the capture does not hold were left aside");
        if (cut_setups_ != 0) note(std::to_string(cut_setups_) + " setup stages cut short by the capture were left aside");
    }

private:
    void note(std::string message) { out_.notes.push_back({0, 0, std::move(message)}); }

    // A setup stage: the board's requests begin a transfer, everything else is counted aside.
    void setup(const packet& p, uint64_t key, std::string_view setup, int bus, int device, std::string_view out_data,
               uint32_t out_length) {
        const auto request_type = static_cast<uint8_t>(setup[0]);
        const auto request_code = static_cast<uint8_t>(setup[1]);
        const bool ours = (request_type & ~kDeviceToHost) == kVendorToDevice && request_name(request_code) != nullptr;
        open_.erase(key);  // the same id again before a completion: the first one was never answered
        if (!ours) {
            ++other_requests_;
            foreign_.insert(key);
            return;
        }
        foreign_.erase(key);
        const byte_reader fields(setup, false);  // the setup packet is little-endian on every host
        transfer t;
        t.key = key;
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
        open_[key] = transfers_.size();
        transfers_.push_back(std::move(t));
    }

    transfer* find(uint64_t key) {
        const auto open = open_.find(key);
        return open == open_.end() ? nullptr : &transfers_[open->second];
    }

    // The end of a transfer: its status and, for a read, the answer (null: the answer came in an
    // earlier data stage).
    void complete(const packet& p, uint64_t key, bool ok, const std::string_view* answer) {
        transfer* t = find(key);
        if (t == nullptr) {
            // Another device's or another request's completion is set aside with its submission.
            if (foreign_.erase(key) == 0) ++orphans_;
            return;
        }
        t->r.end_line = p.frame;
        t->r.result = ok ? outcome::ok : outcome::failed;
        if (t->r.read && answer != nullptr) keep(t->r, *answer);
        t->done = true;
        open_.erase(key);
    }

    // At most the transfer's length: a device cannot answer more than was asked.
    static void keep(request& r, std::string_view bytes) {
        const std::size_t kept = std::min<std::size_t>(bytes.size(), r.length);
        r.data.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept));
    }

    // USBPcap: a 27-byte header (28 with the control stage), all little-endian.
    bool add_usbpcap(const packet& p, std::string& error) {
        const byte_reader h(p.data, false);
        if (!h.has(0, kUsbPcapHeaderLength)) {
            error = "a USBPcap packet of " + std::to_string(p.data.size()) + " bytes is shorter than its " +
                    std::to_string(kUsbPcapHeaderLength) + "-byte header";
            return false;
        }
        const uint16_t header_length = h.u16(0);
        if (header_length < kUsbPcapHeaderLength || header_length > p.data.size()) {
            error = "the USBPcap header length " + std::to_string(header_length) + " does not fit the packet's " +
                    std::to_string(p.data.size()) + " bytes";
            return false;
        }
        const uint64_t irp = h.u64(2);
        const uint32_t status = h.u32(10);
        const int bus = h.u16(17);
        const int device = h.u16(19);
        const uint8_t transfer_type = h.u8(22);
        const uint32_t data_length = h.u32(23);
        const std::string_view data = p.data.substr(header_length);
        if (data.size() > data_length) {
            error = "the USBPcap packet holds " + std::to_string(data.size()) + " data bytes but says " +
                    std::to_string(data_length);
            return false;
        }
        if (transfer_type != kTransferControl) {
            ++other_transfers_;
            return true;
        }
        if (header_length < kUsbPcapControlHeaderLength) {
            error = "a USBPcap control packet needs a " + std::to_string(kUsbPcapControlHeaderLength) +
                    "-byte header with its stage, this one is " +
                    std::to_string(header_length);
            return false;
        }
        switch (h.u8(27)) {
        case kStageSetup:  // 8 setup bytes, then the data of a write
            if (data.size() < 8) {
                ++cut_setups_;
                foreign_.insert(irp);
                return true;
            }
            setup(p, irp, data.substr(0, 8), bus, device, data.substr(8), data_length - 8);
            return true;
        case kStageData:  // a write's bytes from the host or a read's answer
            if (transfer* t = find(irp); t != nullptr) keep(t->r, data);
            return true;
        case kStageStatus:  // the end, with no data
            complete(p, irp, status == 0, nullptr);
            return true;
        case kStageComplete:  // the status, and a read's answer
            complete(p, irp, status == 0, &data);
            return true;
        default:
            error = "unknown USBPcap control stage " + std::to_string(h.u8(27));
            return false;
        }
    }

    // usbmon: the kernel's binary event header in the capturing host's byte order, then the data.
    bool add_usbmon(const packet& p, std::size_t header_size, std::string& error) {
        const byte_reader h(p.data, p.big_endian);
        if (!h.has(0, header_size)) {
            error = "a usbmon packet of " + std::to_string(p.data.size()) + " bytes is shorter than its " +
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
        const uint32_t length = h.u32(32);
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
                foreign_.insert(id);
                return true;
            }
            setup(p, id, p.data.substr(40, 8), bus, device, data, length);
            return true;
        }
        complete(p, id, type == 'C' && status == 0, &data);
        return true;
    }

    session& out_;
    std::vector<transfer> transfers_;
    std::map<uint64_t, std::size_t> open_;
    std::set<uint64_t> foreign_;  // submissions of requests that are not the board's, still open
    uint64_t unanswered_ = 0, other_transfers_ = 0, other_requests_ = 0, orphans_ = 0, cut_setups_ = 0;
};

// Walks the packets of a capture and hands the USB ones to the pairing.
class capture_reader {
public:
    read_result read(std::string_view bytes) {
        usb_reader usb(result_.value);
        usb_ = &usb;
        const byte_reader head(bytes, false);
        if (head.has(0, 4) && head.u32(0) == kPcapngSectionHeader) read_pcapng(bytes);
        else read_pcap(bytes);
        if (result_.errors.empty()) {
            if (!usb_link_) {
                fail(0, "the capture holds no USBPcap or usbmon packets (link type " + std::to_string(first_link_) + ")");
            } else {
                usb.finish();
                if (other_links_ != 0)
                    result_.value.notes.push_back({0, 0, std::to_string(other_links_) + " packets of other link types were left aside"});
            }
        }
        result_.ok = result_.errors.empty();
        if (!result_.ok) result_.value = {};
        return std::move(result_);
    }

private:
    // The first error ends the read: a broken container cannot be read on with confidence.
    void fail(uint64_t offset, std::string message) { result_.errors.push_back({0, offset, std::move(message)}); }

    static bool is_usb(uint32_t link) {
        return link == kLinkUsbPcap || link == kLinkUsbLinux || link == kLinkUsbLinuxMmapped;
    }

    // An interface (or a pcap file) of this link type: the first USB one names the session's source.
    void link_seen(uint32_t link) {
        if (first_link_ == 0) first_link_ = link;
        if (!is_usb(link) || usb_link_) return;
        usb_link_ = true;
        result_.value.source = link == kLinkUsbPcap ? source_kind::usbpcap : source_kind::usbmon;
    }

    bool deliver(packet p) {
        p.frame = ++frames_;
        if (!is_usb(p.link)) {
            ++other_links_;
            return true;
        }
        std::string error;
        if (!usb_->add(p, error)) {
            fail(p.offset, "frame " + std::to_string(p.frame) + ": " + error);
            return false;
        }
        return true;
    }

    void read_pcap(std::string_view bytes) {
        const byte_reader le(bytes, false);
        if (!le.has(0, 24)) return fail(0, "a pcap file header is 24 bytes; the file has " + std::to_string(bytes.size()));
        const uint32_t magic = le.u32(0);
        bool big = false, nano = false;
        if (magic == kPcapMagicMicro || magic == kPcapMagicNano) {
            nano = magic == kPcapMagicNano;
        } else {
            const byte_reader be(bytes, true);
            if (be.u32(0) != kPcapMagicMicro && be.u32(0) != kPcapMagicNano)
                return fail(0, "not a pcap or pcapng file (magic 0x" + detail::hex(magic, 8) + ")");
            big = true;
            nano = be.u32(0) == kPcapMagicNano;
        }
        const byte_reader h(bytes, big);
        if (h.u16(4) != 2) return fail(4, "pcap version " + std::to_string(h.u16(4)) + "." + std::to_string(h.u16(6)) + " is not 2.x");
        const uint32_t link = h.u32(20) & 0xFFFF;  // the upper bits carry the frame check sequence length
        link_seen(link);
        for (std::size_t at = 24; at < bytes.size();) {
            if (!h.has(at, 16)) return fail(at, "the file ends inside a packet record header");
            const uint32_t seconds = h.u32(at), fraction = h.u32(at + 4);
            const uint32_t captured = h.u32(at + 8), original = h.u32(at + 12);
            if (captured > original) return fail(at, "a record captures " + std::to_string(captured) + " bytes of a " +
                                                         std::to_string(original) + "-byte packet");
            if (!h.has(at + 16, captured))
                return fail(at, "a record of " + std::to_string(captured) + " bytes runs past the end of the file");
            packet p;
            p.offset = at;
            p.link = link;
            p.big_endian = big;
            p.time_us = int64_t{seconds} * 1'000'000 + (nano ? fraction / 1000 : fraction);
            p.data = h.view(at + 16, captured);
            if (!deliver(p)) return;
            at += 16 + captured;
        }
    }

    struct interface {
        uint32_t link = 0;
        bool base_two = false;
        unsigned resolution = 6;
        int64_t offset_seconds = 0;
    };

    void read_pcapng(std::string_view bytes) {
        bool big = false;
        std::vector<interface> interfaces;
        for (std::size_t at = 0; at < bytes.size();) {
            const byte_reader le(bytes, false);
            if (!le.has(at, 12)) return fail(at, "the file ends inside a block header");
            if (le.u32(at) == kPcapngSectionHeader) {
                // The byte-order magic decides how this section's numbers read.
                const uint32_t order = le.u32(at + 8);
                if (order == kPcapngByteOrderMagic) big = false;
                else if (byte_reader(bytes, true).u32(at + 8) == kPcapngByteOrderMagic) big = true;
                else return fail(at + 8, "a section header with an unknown byte-order magic 0x" + detail::hex(order, 8));
                interfaces.clear();
            } else if (at == 0) {
                return fail(0, "a pcapng file begins with a section header");
            }
            const byte_reader r(bytes, big);
            const uint32_t type = r.u32(at);
            const uint32_t length = r.u32(at + 4);
            if (length < 12 || length % 4 != 0 || !r.has(at, length))
                return fail(at, "a block length of " + std::to_string(length) + " does not fit (a multiple of 4, at least 12, within the file)");
            if (r.u32(at + length - 4) != length) return fail(at + length - 4, "the block's closing length differs from its opening one");
            const std::string_view body = r.view(at + 8, length - 12);
            const byte_reader b(body, big);
            switch (type) {
            case kPcapngSectionHeader:
                if (body.size() < 16) return fail(at, "a section header block is too short");
                if (b.u16(4) != 1) return fail(at + 12, "pcapng version " + std::to_string(b.u16(4)) + " is not 1.x");
                break;
            case kBlockInterface: {
                if (body.size() < 8) return fail(at, "an interface description block is too short");
                interface i;
                i.link = b.u16(0);
                link_seen(i.link);
                if (!read_interface_options(body.substr(8), big, at + 16, i)) return;
                interfaces.push_back(i);
                break;
            }
            case kBlockEnhancedPacket:
            case kBlockPacket: {
                if (body.size() < 20) return fail(at, "a packet block is too short");
                const uint32_t id = type == kBlockEnhancedPacket ? b.u32(0) : b.u16(0);
                const uint64_t stamp = uint64_t{b.u32(4)} << 32 | b.u32(8);
                const uint32_t captured = b.u32(12), original = b.u32(16);
                if (id >= interfaces.size()) return fail(at, "a packet of interface " + std::to_string(id) + ", which the section does not describe");
                if (captured > body.size() - 20) return fail(at, "a packet of " + std::to_string(captured) + " bytes runs past its block");
                if (captured > original) return fail(at, "a packet captures " + std::to_string(captured) + " bytes of " + std::to_string(original));
                const interface& i = interfaces[id];
                packet p;
                p.offset = at;
                p.link = i.link;
                p.big_endian = big;
                p.time_us = to_microseconds(stamp, i.base_two, i.resolution, i.offset_seconds);
                p.data = body.substr(20, captured);
                if (!deliver(p)) return;
                break;
            }
            case kBlockSimplePacket: {  // interface 0, no time
                if (body.size() < 4) return fail(at, "a simple packet block is too short");
                if (interfaces.empty()) return fail(at, "a simple packet before any interface description");
                packet p;
                p.offset = at;
                p.link = interfaces[0].link;
                p.big_endian = big;
                p.data = body.substr(4, std::min<std::size_t>(b.u32(0), body.size() - 4));
                if (!deliver(p)) return;
                break;
            }
            default:  // name resolution, statistics, journals, custom blocks: nothing for us
                break;
            }
            at += length;
        }
    }

    // The interface options that bear on time: its resolution and offset.
    bool read_interface_options(std::string_view options, bool big, uint64_t offset, interface& i) {
        const byte_reader o(options, big);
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

    read_result result_;
    usb_reader* usb_ = nullptr;
    std::size_t frames_ = 0;
    uint64_t other_links_ = 0;
    uint32_t first_link_ = 0;
    bool usb_link_ = false;
};

}  // namespace

read_result read_capture(std::string_view bytes) { return capture_reader{}.read(bytes); }

}  // namespace tracekit
