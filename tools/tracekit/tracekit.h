// tracekit: reads what the board was told and answered, and says it in the board's terms.
//
// Sources: the library's trace file (BOARDLINK_TRACE), USBPcap captures taken on Windows and
// Linux usbmon captures, in pcap or pcapng files of either byte order. A reader hands over what it
// reads as records, one at a time, as the file is read: the library's loads, the export calls
// (traces only) with the driver requests they made, requests on their own, notes. A request
// decodes into a board operation from the one register table (boardlink/src/registers.h); records
// are written as text for people or JSON for scripts, as a USBPcap capture for Wireshark, and
// compared with another file's, each as it comes, so a file of any size takes the memory of a few
// records. A whole session (every record of a file gathered) is there for those who want one.
//
// Every reader takes its input as hostile: a malformed line or block is an error with its line
// number or byte offset, and the read fails there; nothing is guessed or defaulted, and what a
// reader keeps between records is bounded whatever the file says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

// The result of an export call as a capture carries it: the comment (pcapng opt_comment) that
// `boardctl trace --pcap` puts on the completion of a call's last request,
// "cpu_usb_get_fifo_prepare(0x1000) -> 0, slot 0x0, 20.000 s, fifo-time-limit".
struct export_result {
    std::string text;        // the comment, at most kMostResultBytes of it (a capture's up to its
                             // first NUL byte: what Wireshark keeps of it)
    std::string name;        // the export
    std::string result;      // "0", "0x1000"
    std::string slot_after;  // the slot after the call ("" when the comment shows none)
    std::string duration;    // "20.000 s" ("" when none)
    std::string failure;     // a name of kFailureReasons ("" when none)
    std::optional<uint32_t> system_error;  // driver-refused: the system's error code
};

// The longest export result a capture carries: the writer shortens the arguments of a longer one,
// the reader leaves a longer comment aside.
inline constexpr std::size_t kMostResultBytes = 1000;

// A comment read as an export result; none when it is not one (any other comment, or one cut or
// made up: every part is checked).
std::optional<export_result> parse_export_result(std::string_view comment);

// One driver call: in a trace, one driver line (with its repeat count); in a capture, one control
// transfer (its submission and its completion).
struct request {
    std::size_t line = 0;      // trace: its line; capture: the frame of its submission
    std::size_t end_line = 0;  // capture: the frame of its completion (0: none)
    std::optional<int64_t> time_us;  // microseconds since 1970 (UTC)
    std::string thread;              // trace: "process/thread"
    std::size_t call = kNoCall;      // the call it belongs to: its index among the calls read

    uint32_t code = kVendorRequestCode;
    // The control request (vendor requests only).
    uint8_t request_code = 0;  // bRequest: 0xB8, 0xB9 or 0xB7
    uint16_t number = 0;       // wValue: the register or parameter number
    uint16_t index = 0;        // wIndex (0 for this board)
    bool read = false;         // board to host
    uint32_t length = 0;       // the transfer's length (wLength), or the driver call's size

    // The bytes known: written bytes, or a read's answer. Fewer than `length` when the trace
    // showed only the first 512 (or none: a failed read, a null buffer, a write too long for a
    // control transfer), when a capture cut the packet, or when the board answered short.
    std::vector<uint8_t> data;
    // A read that returned fewer bytes than its length: how many it returned ("(returned 2 of 4)"
    // in a trace, a shorter completion in a capture). None when it returned all, or when the
    // file does not say (traces written before the library said so).
    std::optional<uint32_t> returned;
    outcome result = outcome::ok;
    uint32_t repeats = 1;  // identical calls in a row that share one trace line
    // A trace line of repeats: the time of the last of them (format 2; none in format 1).
    std::optional<int64_t> last_time_us;

    int bus = -1, device = -1;  // captures: where the board sat
    // captures: the result of the export call this request ended, from its completion's comment
    std::optional<export_result> ends_call;
};

// A trace's repeat line: the thread's previous call made again `count` times (from `first_us` to
// `time_us`, taking `duration_us` in all), each time with the same arguments, result, slot and
// driver lines. A long run has one such line a second; their counts add up.
struct repeat_run {
    std::size_t line = 0;
    std::optional<int64_t> time_us;  // the last of them
    int64_t first_us = 0;
    uint64_t count = 0;
    int64_t duration_us = 0;
    std::string thread;
    // What each of the calls made again was, as the reader knew the call it repeats: the driver
    // calls it made (repeats counted; at most UINT64_MAX), its result, and its failure reason
    // ("" for none) with the system's error code of a driver-refused.
    uint64_t requests_each = 0;
    std::string result;
    std::string failure;
    std::optional<uint32_t> system_error;
};

// One export call of a trace.
struct call {
    std::size_t line = 0;  // the call line (or the return line, when its call line is missing)
    std::optional<int64_t> time_us;
    std::string thread;
    std::string name;                     // the export
    std::vector<std::string> arguments;   // as the trace shows them
    std::string result;                   // "1", "0x1000"; "..." until a call written early returns
    std::string slot_after;               // "-", "null" or the handle
    bool pending = false;                 // its line went out early with "..."
    std::size_t return_line = 0;          // the return line of a pending call
    std::optional<int64_t> return_time_us;  // and its time
    // How long the export took, in microseconds of the board's time (format 2: the call line, or
    // the return line of a call written early; none in format 1 or before the return).
    std::optional<int64_t> duration_us;
    // Why it returned 0, when it noted a failure: "fifo-time-limit", "driver-refused" (with the
    // system's error code), ... (the names of kFailureReasons); empty when the line shows none.
    std::string failure;
    std::optional<uint32_t> system_error;  // driver-refused: the system's error code
    std::vector<std::size_t> requests;    // indexes into session::requests
    std::vector<repeat_run> repeats;      // the repeat lines that made it again, in order
    // How the reader handed it over (see record): the first `nested` of `requests` came with
    // the call, the others on their own; its return came on its own (`return_apart`) or with it.
    std::size_t nested = static_cast<std::size_t>(-1);
    bool return_apart = false;
};

// The failure reasons a format-2 trace names (boardlink.h BOARDLINK_FAILURE_*, from 1 on).
inline constexpr const char* kFailureReasons[] = {
    "slot-closed",      "driver-refused", "fifo-time-limit", "fifo-failed-reads", "closed-during-wait",
    "no-shared-buffer", "copy-too-large", "no-device",       "bad-argument",
};

// How many times the call was made: once, and as often again as its repeat lines say.
uint64_t times_made(const call& c);

// "fifo-time-limit", "driver-refused 31": a call's reason as the trace writes it ("" for none).
std::string failure_text(const call& c);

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

// The most bytes a trace or capture file may take: no reader reads more of a file and the capture
// writer writes no more, so every capture written can be read back.
inline constexpr uint64_t kMostFileBytes = 1ull << 30;

struct read_options {
    // A regular file larger than this is refused before it is read; any other input (a FIFO, a
    // device) stops at this many bytes, with an error.
    uint64_t max_file_bytes = kMostFileBytes;
    // Asked before each record and when a read is interrupted by a signal: true stops the read
    // (Ctrl-C). Empty: never.
    std::function<bool()> stop;
};

// ---- Reading as a stream ----------------------------------------------------------------------

// One thing a reader found, handed over as soon as the file has shown it whole, in the order of
// the file. A call comes with the requests written directly under its line (at most
// kMostNestedRequests); its requests written later (a call written early, its thread's lines
// mixed with other threads') come as request records that name it, and the return line of a call
// handed over before its return as a return record.
struct record {
    enum class kind {
        load,         // `load`
        call,         // `call`, with `requests`
        request,      // `r`: a request outside any call, or one of a call handed over before it
        call_return,  // `c`: the return of a call handed over before it (its line, name, thread;
                      // result, slot after, return_line and the return's time)
        note,         // `note`
        repeat,       // `rp`: a repeat line of the call `index` (call_line, call_name)
    };
    kind what = kind::note;
    load l;
    call c;
    std::vector<request> requests;  // a call's requests (their `call` is the call's index)
    request r;
    problem note;
    repeat_run rp;
    std::size_t index = kNoCall;  // call, call_return: the call's index among the calls read
    // request, call_return: the line and export of the call it belongs to (0 and null: none)
    std::size_t call_line = 0;
    std::shared_ptr<const std::string> call_name;
};

inline constexpr std::size_t kMostNestedRequests = 256;

// Bytes from somewhere: a file, or anything a test makes up.
class byte_source {
public:
    virtual ~byte_source() = default;
    // Reads up to `size` bytes into `out`: the count, 0 at the end. Throws nothing; on a failure
    // returns 0 and sets `error`. `interrupted` says a signal cut a wait short (the read may be
    // tried again).
    virtual std::size_t read(char* out, std::size_t size, std::string& error, bool& interrupted) = 0;
    // The bytes it holds, when known before reading (a regular file, bytes in memory).
    virtual std::optional<uint64_t> size() const { return std::nullopt; }
};

enum class file_kind { any, trace, capture };

// Reads a trace or a capture one record at a time, holding no more than a few records' worth of
// the file: its time grows with the file, its memory with the file's largest record and never
// with the whole. The kind is told by the first bytes: a pcapng section header, a pcap magic number of
// either byte order and time resolution, else the text of a trace.
class reader {
public:
    enum class state { reading, ended, failed, stopped };

    // A file: a regular one is checked against the size limit before it is read. of_bytes reads
    // bytes that must outlive the reader.
    static reader open(const std::string& path, const read_options& options = {}, file_kind kind = file_kind::any);
    static reader of_bytes(std::string_view bytes, const read_options& options = {}, file_kind kind = file_kind::any);
    static reader of_source(std::unique_ptr<byte_source> source, const read_options& options = {},
                            file_kind kind = file_kind::any);

    reader(reader&&) noexcept;
    reader& operator=(reader&&) noexcept;
    ~reader();

    // The next record; false at the end of the file, at an error and when `stop` said so. No
    // record follows an error: a record is handed over only when the file up to it was read
    // well. After the first error the rest of a trace is still read for more errors (the first
    // few); a capture's first error ends the read.
    bool next(record& out);

    state status() const;
    const std::vector<problem>& errors() const;
    // The kind of file: trace, or the capture's kind (known from its first USB interface).
    source_kind source() const;

private:
    struct impl;
    explicit reader(std::unique_ptr<impl> i);
    static reader of_named_source(std::unique_ptr<byte_source> source, const std::string& name,
                                  const read_options& options, file_kind kind);
    std::unique_ptr<impl> impl_;
};

// Reads a whole file into a session, from the stream.
read_result read_file(const std::string& path, const read_options& options = {});
read_result read_bytes(std::string_view bytes);
read_result read_trace(std::string_view text);
read_result read_capture(std::string_view bytes);

// The records a session was read as, in the order the reader handed them over (notes last).
std::vector<record> records_of(const session& s);

// "path:12: message" for a line, "path: byte 4660 (0x1234): message" for a byte offset.
std::string describe(const std::string& path, const problem& p);

// Whether two paths name the same file (its device and inode, or on Windows its volume serial
// number and file index); false when either is missing.
bool same_file(const std::string& a, const std::string& b);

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
    // What the board received cut: "x4 and x5 wrapped: 14464, 34464" (also in `text`).
    std::vector<std::string> warnings;
};

// Decodes one request (a write or a read's answer) from the register table.
operation decode(const request& r);

// The motion settings in force for a process's moves, as its calls of cpu_usb_set_horz_speedup_steps
// and cpu_usb_set_step_to_mulse left them (the library's defaults until then).
struct motion_settings {
    int32_t horizontal_speedup_steps = 23;
    float step_to_pulse = 4.0f;
};

// What a call's arguments became in the requests it made, where that is not what was asked:
// warnings for values the board received cut ("speed 300 travelled as 44", "reg 65541 travelled
// as 5", "length 70000 travelled as 4464"), and notes that tell a scaled speed from the speed
// asked ("speed 100 scaled to 21 over 5 of 23 speed-up units"). A warning is given only where the
// requests show the cut value.
struct call_check {
    std::vector<std::string> warnings;
    std::vector<std::string> notes;
};
call_check check_call(const call& c, const std::vector<request>& requests, const motion_settings& settings = {});

// A setting call that changes the motion settings, applied to them; false for any other call.
bool apply_setting(const call& c, motion_settings& settings);

// The name of a vendor request code: "register request", "test register", "address parameter".
const char* request_name(uint8_t request_code);

// ---- Output -----------------------------------------------------------------------------------

// How a read ended, for the end of the output.
struct read_end {
    enum class how { complete, failed, interrupted };
    how ended = how::complete;
    std::vector<std::string> errors;  // failed: why, each described (describe())
};

inline constexpr std::size_t kMostNotesShown = 100;

// Writes records as text for people or as JSON for scripts as each comes, through `put`. Both
// say the same things in the same order: each record (a load, an export call with the requests
// written under it, a request on its own, a return), each request decoded; then the counts and
// the notes (the first kMostNotesShown, and how many more). The JSON is one object: "source",
// then "events" written an element at a time, then "counts", "notes", "notes_left_out" and
// "stopped" (null, or why the read stopped), valid JSON however the read ended.
class output_writer {
public:
    output_writer(bool json, std::function<void(std::string_view)> put);
    void add(const record& r, source_kind source);
    void finish(source_kind source, const read_end& end = {});

private:
    void begin(source_kind source);

    bool json_;
    std::function<void(std::string_view)> put_;
    bool begun_ = false;
    uint64_t events_ = 0;
    uint64_t loads_ = 0, calls_ = 0, request_lines_ = 0, requests_ = 0;
    std::vector<problem> notes_;
    uint64_t notes_left_out_ = 0;
    // Each process's motion settings, for the moves' speeds (a bounded number of processes).
    std::vector<std::pair<std::string, motion_settings>> settings_;
};

// A summary of a trace, per session, written as records come: a session is the library loaded in
// one process (its `load` line; calls of a process with no load line before them make a session
// of their own), numbered from 1 in the order the file shows them. Each session says its export
// calls, its failures (the calls that returned 0 with a reason: the count per reason and the
// first one's line), the time spent in the exports that wait (kWaitingExports) and the passes
// printed (the DMA end calls that succeeded). A session is written once it has ended: at the end
// of the file, when its process loads the library again, or when more than kMostOpenSessions are
// open (the least recently active first); what it keeps is bounded whatever the file holds.
// A capture holds no calls: the summary says so. JSON: one object, "source", then "sessions"
// written an element at a time, then "requests", "calls" and "stopped".
inline constexpr const char* kWaitingExports[] = {
    "cpu_usb_get_fifo_prepare",   "cpu_usb_adjust_motor_move",          "cpu_usb_adjust_x_motor_move",
    "cpu_usb_adjust_y_motor_move", "cpu_usb_adjust_speed_down_motor_move",
};
inline constexpr std::size_t kMostOpenSessions = 256;
inline constexpr std::size_t kMostReasonsShown = 32;  // per session; further ones are counted together

class summary_writer {
public:
    summary_writer(bool json, std::function<void(std::string_view)> put);
    ~summary_writer();
    summary_writer(const summary_writer&) = delete;
    summary_writer& operator=(const summary_writer&) = delete;
    void add(const record& r, source_kind source);
    void finish(source_kind source, const read_end& end = {});

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// The whole session, as the output writer writes its records.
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
    uint64_t bytes = 0;                // the capture's bytes
    uint64_t results = 0;              // export results carried as comments
    uint64_t results_without_request = 0;  // calls with no request in the capture to carry theirs
    uint64_t results_apart = 0;        // calls whose requests came apart from them (see capture_writer)
    std::vector<std::string> notes;
};

// A pcapng file of USBPcap packets (link type 249), made as records come: each vendor request as
// a control transfer, its setup stage with the written bytes, then its completion with the read's
// answer and the status (USBD_STATUS_STALL_PID for a failed request). Repeats are written out one
// transfer each, spread evenly from the line's time to the time of its last (format 2), so a
// run's frames span its real duration; no frame's time is before the one written before it. The
// first transfer of a trace line carries the line (and its call) as a comment, and the completion
// of a call's last request the call's result (call_result_text, read back as export_result). A
// call with no request in the capture, and a call whose requests came apart from it (a call
// written early whose lines are mixed with other threads', one of more than kMostNestedRequests
// requests), has its result on no frame: the summary counts them. `put` takes the bytes as they are made and says false when it cannot.
class capture_writer {
public:
    explicit capture_writer(std::function<bool(std::string_view)> put, const capture_options& options = {});
    // Writes the transfers of a call's requests or of a request. False once the capture has
    // failed: `put` failed, or the capture would pass a limit, in which case nothing of the record
    // is written and from then on the writer only counts, for finish().
    bool add(const record& r, source_kind source);
    // Ends the capture (an empty one is its header blocks); false with `error` when a write failed
    // or the capture passed a limit (saying what the whole input holds).
    bool finish(std::string& error);
    const capture_summary& summary() const { return summary_; }
    bool over_limit() const { return over_limit_; }

private:
    bool add_request(const request& r, const std::string& comment, const std::string& result = {});
    static uint64_t transfer_bytes(const request& r, const std::string& comment, const std::string& result);
    // Whether that many more transfers and bytes stay within the limits; once not, over_limit().
    bool within_limits(uint64_t transfers, uint64_t bytes);
    void start();  // the header blocks, once
    bool put(std::string_view bytes);
    // The stamp of a frame: never before the frame written before it.
    std::optional<int64_t> stamp(std::optional<int64_t> time_us);

    std::function<bool(std::string_view)> put_;
    capture_options options_;
    capture_summary summary_;
    bool started_ = false, over_limit_ = false, put_failed_ = false;
    uint64_t irp_ = 0x10000;
    std::optional<int64_t> last_stamp_;
    std::string blocks_;
    // Each thread's last call and its requests (a trace's), for the repeat lines that make it again;
    // past 4096 threads one is forgotten.
    std::map<std::string, std::pair<call, std::vector<request>>> last_calls_;
};

// A file written as it is made. A regular file (or a new one) is written to a temporary file
// beside it that takes its place at commit(), so a write that fails or is stopped leaves what was
// there; anything else (a FIFO that Wireshark reads, a device) is written directly. An open or a
// write cut short by a signal is tried again, unless `stop` says to stop.
class output_file {
public:
    enum class status { ok, failed, stopped };
    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();  // discards what was not committed

    status open(const std::string& path, std::function<bool()> stop, std::string& error);
    status write(std::string_view bytes, std::string& error);
    status commit(std::string& error);
    void discard();

private:
    status flush(std::string& error);
    status put_out(const char* bytes, std::size_t size, std::string& error);

    std::function<bool()> stop_;
    std::string path_, temporary_;
    std::string buffer_;
    intptr_t handle_ = -1;  // a file descriptor, or a Windows HANDLE
    bool open_ = false;
};

// The capture of a whole session, in memory or written to a file; false with `error`, before
// anything is written, when the session holds more transfers or would take more bytes than allowed.
bool make_pcapng(const session& s, std::string& out, capture_summary& summary, std::string& error,
                 const capture_options& options = {});
bool write_pcapng(const session& s, const std::string& path, capture_summary& summary, std::string& error,
                  const capture_options& options = {});

// ---- Comparing sessions -------------------------------------------------------------------------

// One session of a trace file that several runs appended to: the records one `load` line starts,
// those of its process up to that process's next `load`. `number` counts the file's loads from 1;
// `pid` takes the first session of that process. Neither: the whole file.
struct session_pick {
    uint64_t number = 0;
    std::optional<uint64_t> pid;
    bool any() const { return number != 0 || pid.has_value(); }
};

inline constexpr std::size_t kDefaultDiffLimit = 10;
inline constexpr std::size_t kMostDiffLimit = 1000;
// How many steps ahead of a difference each side is looked through for the place they meet again.
inline constexpr std::size_t kDiffWindow = 256;

struct diff_options {
    bool answers = true;                   // compare what reads answered, not only what was asked
    std::size_t limit = kDefaultDiffLimit;  // the differences listed (1 .. kMostDiffLimit)
    session_pick session_a, session_b;
};

// One side of a difference. A step is an export call with the requests under it (two traces), or
// a request (otherwise); alike steps in a row (a polling loop, a FIFO wait's reads) are one step.
struct diff_side {
    uint64_t step = 0;      // the step where it differs, from 1; 0: this side had ended
    uint64_t steps = 0;     // the steps of this side the difference covers
    uint64_t run = 1;       // the alike steps in a row that first step stands for
    std::size_t line = 0;   // its line (frame)
    std::optional<call> in_call;  // its call (without the requests), two traces only
    std::optional<request> at;    // the request where it differs, or the step's first request
    uint64_t request_run = 1;     // the alike requests in a row that request stands for
    std::string call_name;        // the export of the call the request belongs to ("": none)
};

struct diff_entry {
    // "export", "argument", "call result", "slot", "requests", "request", "written data", "answer",
    // "result", "extra" (steps on one side only, or unlike steps on both, before the sides meet again), "end" (one side ended)
    std::string what;
    std::string detail;  // "length: 65536, 32768"
    diff_side a, b;
};

struct diff_file {
    source_kind source = source_kind::trace;
    uint64_t steps = 0;     // the steps read
    uint64_t requests = 0;  // the requests read, repeats counted
    bool session_found = true;  // a picked session was there
};

// Every difference of two sessions, up to the limit, holding copies of the steps concerned and
// nothing of the sessions.
struct diff_result {
    bool alike = true;
    uint64_t common = 0;  // steps alike
    std::vector<diff_entry> differences;
    bool more = false;    // more differences than the limit: the comparison stopped at the next one
    diff_file a, b;
};

// Compares two sessions step by step, times, threads, handles and buffer addresses aside. Two
// traces compare export calls by their arguments (those that are handles and addresses aside)
// and results, then the requests under them; otherwise requests alone, and driver calls that are
// no control request (DMA begin and end, the buffer address) count only when both are traces.
// Bytes compare as far as both sides know them (a trace shows 512 of a longer transfer, a capture
// may be cut), and a read's returned count where both know it. Two steps in the same place (the
// same export, or requests to the same register in the same direction) that differ are one
// difference; else the sides are realigned on the nearest such pair within kDiffWindow steps,
// the steps before it being extra; when there is none, both move on by one step.
diff_result diff(const session& a, const session& b, const diff_options& options = {});
// The same read from two readers side by side; both are read to their ends. It stops early when a
// reader fails or is stopped: see their status().
diff_result diff(reader& a, reader& b, const diff_options& options = {});
std::string render_diff_text(const diff_result& d);
std::string render_diff_json(const diff_result& d, bool pretty = true);

// Every request, repeats counted and the requests of the calls that repeat lines make again with
// them (at most UINT64_MAX): no fewer than the control transfers a capture of the session holds.
uint64_t request_count(const session& s);

}  // namespace tracekit
