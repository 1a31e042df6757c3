// Captures built by the tests: numbers in either byte order, usbmon events, and the pcap and
// pcapng containers around them.
#pragma once

#include <cstdint>
#include <string>
#include <map>
#include <vector>

#include "tracekit.h"

namespace tracekit_test {

using bytes = std::vector<uint8_t>;

inline std::string text_of(const bytes& b) { return std::string(b.begin(), b.end()); }

// Appends numbers in a chosen byte order: the pcap containers and usbmon headers of a big-endian
// host are written big-endian.
class writer {
public:
    explicit writer(bool big = false) : big_(big) {}
    writer& u8(uint64_t v) { return put(v, 1); }
    writer& u16(uint64_t v) { return put(v, 2); }
    writer& u32(uint64_t v) { return put(v, 4); }
    writer& u64(uint64_t v) { return put(v, 8); }
    writer& raw(const bytes& b) {
        out.insert(out.end(), b.begin(), b.end());
        return *this;
    }
    writer& pad() {
        while (out.size() % 4 != 0) out.push_back(0);
        return *this;
    }
    bytes out;

private:
    writer& put(uint64_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * (big_ ? n - 1 - i : i))));
        return *this;
    }
    bool big_;
};

// One usbmon event: the kernel's binary header (the 48-byte form, and the 16 bytes more of the
// 64-byte form), then the data.
struct usbmon_event {
    uint64_t id;
    char type;
    uint8_t transfer;  // 2 control, 3 bulk
    uint8_t endpoint;
    uint8_t device;
    int32_t status;
    uint32_t length;
    bytes setup;  // empty: no setup packet
    bytes data;
    uint8_t data_flag = 0;
};

inline bytes usbmon_packet(const usbmon_event& e, bool big, bool mmapped) {
    writer w(big);
    w.u64(e.id).u8(static_cast<uint8_t>(e.type)).u8(e.transfer).u8(e.endpoint).u8(e.device).u16(1);
    w.u8(e.setup.empty() ? '-' : 0).u8(e.data.empty() ? (e.data_flag != 0 ? e.data_flag : '<') : 0);
    w.u64(1781000000).u32(0).u32(static_cast<uint32_t>(e.status)).u32(e.length).u32(static_cast<uint32_t>(e.data.size()));
    w.raw(e.setup.empty() ? bytes(8, 0) : e.setup);
    if (mmapped) w.u32(0).u32(0).u32(0).u32(0);
    w.raw(e.data);
    return w.out;
}

// One USBPcap control packet: the 28-byte header with the control stage, then the data. The info
// byte says which way the packet goes: 0 down to the device (a setup stage), 1 back to the host.
struct usbpcap_event {
    uint64_t irp;
    uint8_t stage;  // 0 setup, 1 data, 2 status, 3 complete
    uint8_t device;
    uint8_t endpoint;
    uint32_t status;  // USBD_STATUS, 0 success
    bytes data;       // a setup stage's: the setup packet, then a write's bytes
    uint32_t length;  // the header's data length: what the packet held before a capture cut it
};

inline bytes usbpcap_packet(const usbpcap_event& e) {
    writer w;
    w.u16(28).u64(e.irp).u32(e.status).u16(0x0008).u8(e.stage == 0 ? 0 : 1).u16(1).u16(e.device).u8(e.endpoint).u8(2);
    w.u32(e.length).u8(e.stage).raw(e.data);
    return w.out;
}

inline bytes pcap_file(uint32_t link, const std::vector<bytes>& packets, bool big) {
    writer w(big);
    w.u32(0xA1B2C3D4).u16(2).u16(4).u32(0).u32(0).u32(65535).u32(link);
    uint32_t usec = 0;
    for (const bytes& p : packets)
        w.u32(1781000000).u32(usec += 10).u32(static_cast<uint32_t>(p.size())).u32(static_cast<uint32_t>(p.size())).raw(p);
    return w.out;
}

// `comments`: the comment option of the packet at that index, as its bytes are (NULs and all).
inline bytes pcapng_file(uint32_t link, const std::vector<bytes>& packets, bool big,
                         const std::map<std::size_t, std::string>& comments = {}) {
    writer w(big);
    w.u32(0x0A0D0D0A).u32(28).u32(0x1A2B3C4D).u16(1).u16(0).u64(UINT64_MAX).u32(28);
    w.u32(1).u32(20).u16(link).u16(0).u32(0).u32(20);
    uint64_t stamp = 1781000000ull * 1000000;
    for (std::size_t n = 0; n < packets.size(); ++n) {
        const bytes& p = packets[n];
        writer block(big);
        block.raw(p).pad();
        if (const auto comment = comments.find(n); comment != comments.end()) {
            block.u16(1).u16(comment->second.size()).raw(bytes(comment->second.begin(), comment->second.end())).pad();
            block.u32(0);  // the end of the options
        }
        const auto length = static_cast<uint32_t>(32 + block.out.size());
        stamp += 10;
        w.u32(6).u32(length).u32(0).u32(static_cast<uint32_t>(stamp >> 32)).u32(static_cast<uint32_t>(stamp));
        w.u32(static_cast<uint32_t>(p.size())).u32(static_cast<uint32_t>(p.size())).raw(block.out).u32(length);
    }
    return w.out;
}

// The board's requests of a session as a usbmon capture (64-byte headers, little-endian): a
// submission and a completion for each, as Linux records a control transfer.
inline bytes usbmon_capture_of(const tracekit::session& s) {
    constexpr int32_t kInProgress = -115, kPipe = -32;
    std::vector<bytes> packets;
    uint64_t id = 0xFFFF88813A5BA000;
    // A call the trace shows made again (repeat lines) sent its requests again after its own.
    std::map<std::size_t, const tracekit::call*> made_again;  // by the call's last request
    for (const tracekit::call& c : s.calls)
        if (!c.requests.empty() && tracekit::times_made(c) > 1) made_again[c.requests.back()] = &c;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < s.requests.size(); ++i) {
        order.push_back(i);
        if (const auto again = made_again.find(i); again != made_again.end())
            for (uint64_t n = 1; n < tracekit::times_made(*again->second); ++n)
                order.insert(order.end(), again->second->requests.begin(), again->second->requests.end());
    }
    for (const std::size_t at : order) {
        const tracekit::request& r = s.requests[at];
        if (r.code != tracekit::kVendorRequestCode || r.length > 0xFFFF) continue;
        const bytes setup = {static_cast<uint8_t>(r.read ? 0xC0 : 0x40), r.request_code, static_cast<uint8_t>(r.number),
                             static_cast<uint8_t>(r.number >> 8), 0, 0, static_cast<uint8_t>(r.length),
                             static_cast<uint8_t>(r.length >> 8)};
        const uint8_t endpoint = r.read ? 0x80 : 0x00;
        for (uint32_t n = 0; n < r.repeats; ++n, id += 0x40) {
            packets.push_back(usbmon_packet({id, 'S', 2, endpoint, 5, kInProgress, r.length, setup, r.read ? bytes{} : r.data},
                                            false, true));
            if (r.result == tracekit::outcome::unanswered) continue;
            const bool ok = r.result == tracekit::outcome::ok;
            const bytes answer = r.read && ok ? r.data : bytes{};
            packets.push_back(usbmon_packet({id, 'C', 2, endpoint, 5, ok ? 0 : kPipe, ok ? r.length : 0, {}, answer, '>'},
                                            false, true));
        }
    }
    return pcap_file(220, packets, false);
}

}  // namespace tracekit_test
