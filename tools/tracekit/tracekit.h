// tracekit: reads what the board was told and answered, and says it in the board's terms.
//
// Sources: the library's trace file (BOARDLINK_TRACE), USBPcap captures taken on Windows and
// Linux usbmon captures, in pcap or pcapng files of either byte order. Each becomes a session:
// the export calls (traces only) and, in order, the driver requests they made. A request decodes
// into a board operation from the one register table (boardlink/src/registers.h), renders as text
// for people or JSON for scripts, writes out as a USBPcap capture for Wireshark, and compares
// with another session's requests.
//
// Every reader takes its input as hostile: a malformed line or block is an error with its line
// number or byte offset, and the result says the read failed; nothing is guessed or defaulted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tracekit {

// ---- Sessions ---------------------------------------------------------------------------------

enum class source_kind { trace, usbpcap, usbmon };

enum class outcome {
    ok,
    failed,
    unanswered,  // a capture holds the request but not its completion
};

inline constexpr std::size_t kNoCall = static_cast<std::size_t>(-1);

// The driver's control code of a vendor control request; other codes are driver calls that never
// reach the bus (DMA begin and end, the buffer address).
inline constexpr uint32_t kVendorRequestCode = 0x222059;

// One driver call: in a trace, one driver line (with its repeat count); in a capture, one control
// transfer (its submission and its completion).
struct request {
    std::size_t line = 0;      // trace: its line; capture: the frame of its submission
    std::size_t end_line = 0;  // capture: the frame of its completion (0: none)
    std::optional<int64_t> time_us;  // microseconds since 1970 (UTC)
    std::string thread;              // trace: "process/thread"
    std::size_t call = kNoCall;      // index into session::calls

    uint32_t code = kVendorRequestCode;
    // The control request (vendor requests only).
    uint8_t request_code = 0;  // bRequest: 0xB8, 0xB9 or 0xB7
    uint16_t number = 0;       // wValue: the register or parameter number
    uint16_t index = 0;        // wIndex (0 for this board)
    bool read = false;         // board to host
    uint32_t length = 0;       // the transfer's length (wLength), or the driver call's size

    // The bytes known: written bytes, or a read's answer. Fewer than `length` when the trace
    // showed only the first 512 (or none: a failed read, a null buffer), when a capture cut the
    // packet, or when the board answered short.
    std::vector<uint8_t> data;
    outcome result = outcome::ok;
    uint32_t repeats = 1;  // identical calls in a row that share one trace line

    int bus = -1, device = -1;  // captures: where the board sat
};

// One export call of a trace.
struct call {
    std::size_t line = 0;  // the call line (or the return line, when its call line is missing)
    std::optional<int64_t> time_us;
    std::string thread;
    std::string name;                     // the export
    std::vector<std::string> arguments;   // as the trace shows them
    std::string result;                   // "1", "0x1000"; "..." when it never returned
    std::string slot_after;               // "-", "null" or the handle
    bool pending = false;                 // its line went out early with "..."
    std::size_t return_line = 0;          // the return line of a pending call
    std::vector<std::size_t> requests;    // indexes into session::requests
};

// The library starting its trace: "load boardlink <version> <build>".
struct load {
    std::size_t line = 0;
    std::optional<int64_t> time_us;
    std::string thread;
    std::string version;
    std::string build;
};

struct problem {
    std::size_t line = 0;     // 1-based line of a text file, 0 when the position is a byte offset
    uint64_t offset = 0;      // byte offset in a binary file
    std::string message;
};

struct session {
    source_kind source = source_kind::trace;
    std::vector<load> loads;
    std::vector<call> calls;
    std::vector<request> requests;  // in the order of the file
    std::vector<problem> notes;     // what was read but is worth a word (orphan lines, skipped packets)
};

struct read_result {
    bool ok = false;
    session value;
    std::vector<problem> errors;  // why the read failed (the first few)
};

// The most bytes a trace or capture file may take: read_file reads no larger file and the capture
// writer writes none, so every capture written can be read back.
inline constexpr uint64_t kMostFileBytes = 1ull << 30;

struct read_options {
    uint64_t max_file_bytes = kMostFileBytes;  // read_file refuses larger files
};

// Reads a trace or a capture, told apart by the first bytes: a pcapng section header, a pcap
// magic number of either byte order and time resolution, else the text of a trace.
read_result read_file(const std::string& path, const read_options& options = {});
read_result read_bytes(std::string_view bytes);
read_result read_trace(std::string_view text);
read_result read_capture(std::string_view bytes);

// "path:12: message" for a line, "path: byte 4660 (0x1234): message" for a byte offset.
std::string describe(const std::string& path, const problem& p);

// ---- Board operations ---------------------------------------------------------------------------

// What a request did, in the board's terms.
struct operation {
    std::string kind;      // "register", "test register", "address parameter", "DMA begin",
                           // "DMA end", "buffer address", "driver call"
    std::string name;      // "motor control", "register 0x30", "test register 0x0105"
    std::string encoding;  // the register table's encoding, or "raw"
    std::optional<int64_t> value;  // a byte or number when the encoding has one
    std::string meaning;   // "horizontal move, forward"
    std::string text;      // "motor control := 0x90: horizontal move, forward"
    std::vector<std::pair<std::string, int64_t>> parts;  // named numbers: units, speed, fields...
    std::vector<int64_t> values;      // digit triples, the image length block's five values
    std::vector<std::string> notes;   // "no use of this register with W and 2 bytes"
};

// Decodes one request (a write or a read's answer) from the register table.
operation decode(const request& r);

// The name of a vendor request code: "register request", "test register", "address parameter".
const char* request_name(uint8_t request_code);

// ---- Output -----------------------------------------------------------------------------------

// The whole session: loads, export calls with their requests, lone requests; each request decoded.
std::string render_text(const session& s);
std::string render_json(const session& s, bool pretty = true);

// ---- Captures ---------------------------------------------------------------------------------

struct capture_options {
    uint64_t max_transfers = 10'000'000;  // the most control transfers one capture may hold
    uint64_t max_bytes = kMostFileBytes;  // the most bytes one capture may take
};

// Whether a capture holds the request: a vendor request no longer than a control transfer can be
// (wLength is 16 bits). Other driver calls never reach the bus.
bool in_capture(const request& r);

struct capture_summary {
    uint64_t transfers = 0;            // control transfers written (repeats counted)
    uint64_t left_out = 0;             // driver calls that are no control transfer
    uint64_t too_long = 0;             // requests longer than a control transfer can be
    std::vector<std::string> notes;
};

// A pcapng file of USBPcap packets (link type 249): each vendor request of the session as a
// control transfer, its setup stage with the written bytes, then its completion with the read's
// answer and the status. Repeats are written out one transfer each. False with `error`, before
// anything is written, when the session holds more transfers than allowed or its capture would
// take more bytes than allowed. write_pcapng writes each block to the file as it is made, so a
// capture never has to fit in memory.
bool make_pcapng(const session& s, std::string& out, capture_summary& summary, std::string& error,
                 const capture_options& options = {});
bool write_pcapng(const session& s, const std::string& path, capture_summary& summary, std::string& error,
                  const capture_options& options = {});

// ---- Comparing sessions -------------------------------------------------------------------------

struct diff_options {
    bool answers = true;  // compare what reads answered, not only what was asked
};

struct diff_side {
    const session* in = nullptr;  // the session compared
    const request* at = nullptr;  // the request where the sessions part (null: this one ended)
    uint32_t repeat = 0;          // which of the line's repeats, from 1
    uint64_t total = 0;           // the requests compared, repeats counted
};

// Where two sessions' requests part. It points into the sessions it was given.
struct diff_result {
    bool alike = true;
    uint64_t common = 0;     // requests alike before the sessions part
    std::string what;        // "request", "written data", "answer", "result", "end"
    diff_side a, b;
};

// Where two sessions' requests part, times, threads and handles aside. Driver calls that are no
// control request (DMA begin and end, the buffer address) count only when both are traces.
diff_result diff(const session& a, const session& b, const diff_options& options = {});
std::string render_diff_text(const diff_result& d);
std::string render_diff_json(const diff_result& d, bool pretty = true);

// Every request, repeats counted, in order: what a capture of the session holds.
uint64_t request_count(const session& s);

}  // namespace tracekit
