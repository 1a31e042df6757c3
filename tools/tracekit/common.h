// Pieces every part of tracekit shares: hex and time text, a bounds-checked reader of binary
// fields in either byte order, and the numbers of the capture formats that the reader, the writer
// and the file-kind check all know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracekit.h"

namespace tracekit::detail {

// ---- Capture formats ------------------------------------------------------------------------------

inline constexpr uint32_t kPcapMagicMicro = 0xA1B2C3D4;       // a pcap file with microsecond times
inline constexpr uint32_t kPcapMagicNano = 0xA1B23C4D;        // a pcap file with nanosecond times
inline constexpr uint32_t kPcapngSectionHeader = 0x0A0D0D0A;  // the block type that opens a pcapng section
inline constexpr uint32_t kPcapngByteOrderMagic = 0x1A2B3C4D;

// pcapng block types and the interface option for the time resolution.
inline constexpr uint32_t kBlockInterface = 1;
inline constexpr uint32_t kBlockPacket = 2;  // obsolete, still read
inline constexpr uint32_t kBlockSimplePacket = 3;
inline constexpr uint32_t kBlockEnhancedPacket = 6;
inline constexpr uint16_t kOptionTimeResolution = 9;

// Link types of USB packets: Linux usbmon (48- and 64-byte headers) and USBPcap.
inline constexpr uint32_t kLinkUsbLinux = 189;
inline constexpr uint32_t kLinkUsbLinuxMmapped = 220;
inline constexpr uint32_t kLinkUsbPcap = 249;

inline constexpr uint8_t kTransferControl = 2;  // in both the USBPcap and the usbmon header

// A setup packet's request type: a vendor request to the device, with the direction bit (which
// is also the direction bit of an endpoint number).
inline constexpr uint8_t kVendorToDevice = 0x40;
inline constexpr uint8_t kDeviceToHost = 0x80;

// The USBPcap packet header: 27 bytes, 28 with the stage of a control transfer.
inline constexpr uint16_t kUsbPcapHeaderLength = 27;
inline constexpr uint16_t kUsbPcapControlHeaderLength = 28;
inline constexpr uint8_t kStageSetup = 0;
inline constexpr uint8_t kStageData = 1;      // USBPcap before 1.5
inline constexpr uint8_t kStageStatus = 2;    // USBPcap before 1.5
inline constexpr uint8_t kStageComplete = 3;  // USBPcap 1.5 and later

// ---- Counts ----------------------------------------------------------------------------------------

// Counts a hostile file can drive past 64 bits (a repeat line's count times the requests of the
// call it repeats) stop at the largest value rather than wrap.
inline uint64_t saturating_sum(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
inline uint64_t saturating_product(uint64_t a, uint64_t b) {
    return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

// ---- Text ---------------------------------------------------------------------------------------

// "0x30" for a number that fits a byte, else "0x0105".
std::string register_text(uint16_t number);

// "1F": at least `digits` hex digits, upper case, without "0x".
std::string hex(uint64_t value, unsigned digits = 2);

// Text from a file, fit for a message on a terminal: control bytes and bytes past ASCII as \xNN,
// cut after `most` bytes with "...".
std::string shown(std::string_view text, std::size_t most = 120);

// "01 02 03": the bytes as the trace shows them.
std::string hex_bytes(const std::vector<uint8_t>& bytes);

// 2026-12-15T05:11:59.123456Z
std::string iso_time(int64_t us);
// "trace", "usbpcap", "usbmon"
const char* source_name(source_kind kind);
// A call's duration for people: "125 us", "1.250 ms", "20.000 s" (truncated to the thousandth).
std::string duration_text(int64_t us);

// Where a thing is: "line 12" in a trace, "frame 7" in a capture.
std::string place(source_kind source, std::size_t at);

// "cpu_usb_motor_move(0x1000, 1, 100, 3000)": an export call as the trace shows it.
std::string call_signature(const call& c);

// "cpu_usb_get_fifo_prepare(0x1000) -> 0, slot 0x0, 20.000 s, fifo-time-limit": a call that has
// returned, as boardctl trace tells it (the slot when the trace shows it, the duration and failure
// when the trace says them).
std::string call_result_text(const call& c);

// "R" for a read, "W" for a write.
const char* direction_text(const request& r);

// Microseconds since 1970 of a civil UTC time; nullopt when a field is out of range.
std::optional<int64_t> civil_to_us(int year, int month, int day, int hour, int minute, int second, int micro);

// Reads fixed-size fields of a byte string; every read is checked against the end.
class byte_reader {
public:
    byte_reader(std::string_view bytes, bool big_endian) : bytes_(bytes), big_(big_endian) {}

    bool has(std::size_t at, std::size_t count) const { return at <= bytes_.size() && count <= bytes_.size() - at; }
    uint8_t u8(std::size_t at) const { return static_cast<uint8_t>(bytes_[at]); }
    uint16_t u16(std::size_t at) const { return static_cast<uint16_t>(uint_of(at, 2)); }
    uint32_t u32(std::size_t at) const { return static_cast<uint32_t>(uint_of(at, 4)); }
    uint64_t u64(std::size_t at) const { return uint_of(at, 8); }
    std::string_view view(std::size_t at, std::size_t count) const { return bytes_.substr(at, count); }

private:
    uint64_t uint_of(std::size_t at, unsigned count) const {
        uint64_t value = 0;
        for (unsigned i = 0; i < count; ++i) {
            const uint64_t byte = static_cast<uint8_t>(bytes_[at + i]);
            value |= big_ ? byte << (8 * (count - 1 - i)) : byte << (8 * i);
        }
        return value;
    }

    std::string_view bytes_;
    bool big_;
};

// Little-endian field writers for the capture writer.
void put_u16(std::string& out, uint16_t value);
void put_u32(std::string& out, uint32_t value);
void put_u64(std::string& out, uint64_t value);

}  // namespace tracekit::detail
