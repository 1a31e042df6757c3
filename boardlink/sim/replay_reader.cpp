// The replay's reader of recordings: the library's trace (formats 1 and 2) and captures of the bus
// (USBPcap in pcapng, usbmon in pcap or pcapng, either byte order). It reads through a window of a
// fixed size over the file, so a file of any size takes the memory of the window and of the
// recording it makes, and it refuses at the first line or block outside the formats, naming it.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "number_text.h"
#include "replay.h"
#include "wire.h"

namespace boardsim::replay {
namespace {

using std::string_view;
namespace wire = boardlink::wire;

// The window counts every byte it takes from the source and fails once the total passes this, so
// no recording is read from a file larger than 1 GiB (1 << 30 bytes), whatever its format.
constexpr uint64_t kMostFileBytes = uint64_t{1} << 30;
// A trace line may be at most this long, its '\r' included; read() asks the window for two bytes
// more so that a line of the full length and its end are in view together, and shown_ is sized
// from it.
constexpr std::size_t kLongestLine = 64 * 1024;
// A packet longer than this is kept only to this many bytes; take_packet() still skips all of it,
// so a long packet costs no more memory than this.
constexpr std::size_t kKeptPacketBytes = 256 * 1024;  // more than any USB control transfer's packet
// The window holds a kept packet and 64 KiB besides, which also covers the longest trace line and
// its end; fill() never makes more than this visible.
constexpr std::size_t kWindowBytes = kKeptPacketBytes + 64 * 1024;
constexpr uint32_t kGenericFailure = 31;  // ERROR_GEN_FAILURE: a failure the recording gives no code for
// Given to an open whose call line returned the null handle "0x0" and under which no driver line
// came.
constexpr uint32_t kNoDevice = 2;         // ERROR_FILE_NOT_FOUND: an open that found no board

// A substring that cannot throw: an `at` past the end gives an empty view and `count` is cut to
// what remains, e.g. part("abc", 1) is "bc", part("abc", 1, 9) is "bc" and part("abc", 5) is "".
string_view part(string_view text, std::size_t at, std::size_t count = string_view::npos) {
    if (at > text.size()) return {};
    return string_view(text.data() + at, count < text.size() - at ? count : text.size() - at);
}

// Taking part() at the prefix's length means a text shorter than the prefix compares unequal
// instead of reading past its end.
bool starts_with(string_view text, string_view prefix) { return part(text, 0, prefix.size()) == prefix; }

// The size check comes first, so the subtraction that finds the suffix's start cannot wrap.
bool ends_with(string_view text, string_view suffix) {
    return text.size() >= suffix.size() && part(text, text.size() - suffix.size()) == suffix;
}

// More than 20 characters is refused before parsing, 20 being the digits of the largest 64-bit
// value; the bound `most` and the decimal-only form are left to parse_unsigned, whose empty result
// is passed on.
std::optional<uint64_t> decimal(string_view text, uint64_t most) {
    if (text.size() > 20) return std::nullopt;
    return boardlink::parse_unsigned(text, most, boardlink::number_forms::decimal);
}

// Exactly `digits` characters read as base 16: fixed_hex("0A", 2) is 10, while "A" for 2 digits or
// "00A" for 2 digits gives nullopt.
std::optional<uint32_t> fixed_hex(string_view text, std::size_t digits) {
    if (text.size() != digits) return std::nullopt;
    const auto value = boardlink::digits_value(text, 16, UINT32_MAX);
    if (!value) return std::nullopt;
    return static_cast<uint32_t>(*value);
}

// Text from the file in a message: at most 60 bytes, control and non-ASCII bytes as '?'.
struct quoted {
    // Sixty copied characters, the three dots written over the last of them, and the terminator
    // fit in 64.
    char text[64];
    // A 70-byte field becomes its first 57 bytes and "..."; a field of exactly 60 bytes is kept
    // whole with no dots, as the dots are written only when more than 60 came.
    explicit quoted(string_view from) {
        std::size_t n = 0;
        for (; n < from.size() && n < 60; ++n) {
            const auto c = static_cast<unsigned char>(from[n]);
            text[n] = (c < 0x20 || c >= 0x7F) ? '?' : static_cast<char>(c);
        }
        if (from.size() > 60) text[n - 3] = text[n - 2] = text[n - 1] = '.';
        text[n] = '\0';
    }
};

// ---- The window over the file ----------------------------------------------------------------

class window {
public:
    // The buffer is taken from the C heap and may be null; usable() must be checked before any
    // fill(), as read_recording() does.
    explicit window(byte_source source) : source_(source), buffer_(static_cast<char*>(std::malloc(kWindowBytes))) {}
    ~window() { std::free(buffer_); }
    window(const window&) = delete;
    window& operator=(const window&) = delete;

    bool usable() const { return buffer_ != nullptr; }

    // Makes `count` bytes (at most the window) visible; returns how many are, fewer only at the end
    // of the file or at a failure (see failed()).
    std::size_t fill(std::size_t count) {
        // A request for more than the window is cut to it, so a caller that asks for a whole large
        // packet gets at most kWindowBytes and must check the count.
        if (count > kWindowBytes) count = kWindowBytes;
        // Enough bytes are already in view: nothing is read and nothing moves, so a view taken
        // earlier stays valid.
        if (end_ - begin_ >= count) return end_ - begin_;
        // The unconsumed bytes are moved to the buffer's front so the free space after them is as
        // large as it can be; this invalidates any view() or packet data taken before.
        if (begin_ != 0) {
            std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        // Each read may fill all the free space, more than asked; later fills use those bytes
        // without reading. The loop stops at the count, the end of the source or a failure, and
        // both of those stay set for every later call.
        while (end_ < count && !ended_ && !failed_) {
            const int64_t got = source_.read(source_.context, buffer_ + end_, static_cast<uint32_t>(kWindowBytes - end_),
                                             reason_, sizeof reason_);
            // A negative count means the source has written its reason into reason_, which
            // reason() hands to the message.
            if (got < 0) {
                failed_ = true;
            } else if (got == 0) {
                ended_ = true;
            } else {
                end_ += static_cast<std::size_t>(got);
                taken_ += static_cast<uint64_t>(got);
                // The limit counts every byte taken, not the window's, so the read that passes 1
                // GiB fails the window even though its bytes are in view.
                if (taken_ > kMostFileBytes) {
                    std::snprintf(reason_, sizeof reason_, "the file is larger than %llu bytes",
                                  static_cast<unsigned long long>(kMostFileBytes));
                    failed_ = true;
                }
            }
        }
        return end_ - begin_;
    }
    // Valid until the next fill() that must read, which may move the bytes to the buffer's front.
    string_view view() const { return string_view(buffer_ + begin_, end_ - begin_); }
    // Clamped to what is visible, so consuming more than is in view only empties the view.
    void consume(std::size_t count) { begin_ += count < end_ - begin_ ? count : end_ - begin_; }
    // Moves on `count` bytes; the bytes moved.
    uint64_t skip(uint64_t count) {
        uint64_t moved = 0;
        while (moved < count) {
            const std::size_t have = fill(1);
            if (have == 0) break;
            const uint64_t step = count - moved < have ? count - moved : have;
            consume(static_cast<std::size_t>(step));
            moved += step;
        }
        return moved;
    }
    // The bytes taken minus those still in view: the file offset of view()'s first byte, used to
    // place problems in messages.
    uint64_t offset() const { return taken_ - (end_ - begin_); }
    bool failed() const { return failed_; }
    const char* reason() const { return reason_; }

private:
    byte_source source_;
    char* buffer_;
    std::size_t begin_ = 0, end_ = 0;
    uint64_t taken_ = 0;
    bool ended_ = false, failed_ = false;
    char reason_[160] = "";
};

// ---- What both readers share -----------------------------------------------------------------

class reader_base {
public:
    // Both readers write their events into `out` and tell their first problem to `sink`; failed_
    // is what their read loops test to stop.
    reader_base(window& in, recording& out, problem_sink sink, void* context)
        : in_(in), out_(out), sink_(sink), context_(context) {}

protected:
    // One problem, once: the first ends the read.
    void problem(const char* format, ...) REPLAY_FORMAT(2, 3) {
        // Only the first problem is told: it ends the read, and anything later is likely a
        // consequence of it. The message is cut to 319 characters by vsnprintf.
        if (failed_) return;
        failed_ = true;
        char message[320];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(message, sizeof message, format, arguments);
        va_end(arguments);
        sink_(context_, message);
    }
    bool add(const event& e, const uint8_t* data, const char* where_kind, uint64_t where) {
        // recording::add() fails only at the recording's limits or when no memory is left, and the
        // message names the limits.
        if (out_.add(e, data)) return true;
        problem("%s %llu: the recording holds more than %zu operations or %zu bytes; a replay takes at most that",
                where_kind, static_cast<unsigned long long>(where), kMostEvents, kMostBytes);
        return false;
    }
    // False while the window has not failed, including at a clean end of the file, so callers can
    // tell a short file from a read error.
    bool input_failed() {
        if (!in_.failed()) return false;
        problem("the file cannot be read on at byte %llu: %s", static_cast<unsigned long long>(in_.offset()),
                in_.reason());
        return true;
    }

    window& in_;
    recording& out_;
    problem_sink sink_;
    void* context_;
    bool failed_ = false;
};

// ---- The trace ---------------------------------------------------------------------------------

// The same operation with the same answer: a run of one goes on as a run of the other.
bool same_operation(const event& a, const uint8_t* a_bytes, const event& b, const uint8_t* b_bytes) {
    // Every field but repeats, where and data_at is compared, so runs of the same request with
    // different counts join; the bytes are compared only as far as `shown`, and only when there
    // are any.
    return a.kind == b.kind && a.code == b.code && a.length == b.length && a.error == b.error &&
           a.returned == b.returned && a.shown == b.shown && a.number == b.number &&
           a.request_code == b.request_code && a.read == b.read &&
           (a.shown == 0 || std::memcmp(a_bytes, b_bytes, a.shown) == 0);
}

// "2026-12-15T05:11:59.123456Z"
bool is_time(string_view text) {
    // Only the shape is checked: each 'd' must be a digit and every other character must equal the
    // pattern's, so a month of 99 passes.
    static constexpr string_view kShape = "dddd-dd-ddTdd:dd:dd.ddddddZ";
    if (text.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
    }
    return true;
}

// A time of that shape in microseconds, for telling which of two lines came first (a later time
// is a larger value; the digits are taken as they are, whatever their range).
uint64_t time_value(string_view text) {
    const auto digits = [&](std::size_t at, std::size_t count) {
        uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) value = value * 10 + static_cast<uint64_t>(text[at + i] - '0');
        return value;
    };
    // Each month is taken as 31 days and each year as 372 (12 × 31), so a later time always gives
    // a larger value though not real days: day 31 of month m is 31m + 31, day 1 of month m + 1 is
    // 31m + 32.
    const uint64_t days = digits(0, 4) * 372 + digits(5, 2) * 31 + digits(8, 2);
    const uint64_t seconds = ((days * 24 + digits(11, 2)) * 60 + digits(14, 2)) * 60 + digits(17, 2);
    // The six digits after the point are microseconds, added to the seconds times 1,000,000.
    return seconds * 1000000 + digits(20, 6);
}

// "0x1000": a handle or address as the trace writes it.
bool is_address(string_view text) {
    // "0x" and 1 to 16 hex digits, a 64-bit value at most; "0x" alone or a 17-digit value is
    // refused.
    if (text.size() < 3 || text.size() > 18 || !starts_with(text, "0x")) return false;
    for (const char c : part(text, 2))
        if (boardlink::digit_value(c, 16) < 0) return false;
    return true;
}

bool is_identifier(string_view text) {
    // Letters, digits and '_' with no digit first, so "export_1" passes and "1st" or "" does not.
    if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

// A trailing field a later format may add: name=value.
bool is_named_field(string_view text) {
    // The part before the first '=' must be an identifier; the value after it may be anything,
    // empty included.
    const std::size_t equals = text.find('=');
    return equals != string_view::npos && equals != 0 && is_identifier(part(text, 0, equals));
}

// The failure reasons a format 2 call or return line may carry (boardlink_last_failure's).
bool is_reason(string_view text, uint32_t& refused) {
    // Any of these fixed reasons is taken with no code; only "driver-refused N" sets `refused`,
    // e.g. "driver-refused 31" gives 31, the 15 characters of its prefix being cut off before the
    // number is read.
    static constexpr string_view kReasons[] = {"slot-closed", "fifo-time-limit", "fifo-failed-reads",
                                               "closed-during-wait", "no-shared-buffer", "copy-too-large",
                                               "no-device", "bad-argument"};
    // Reset first, so a fixed reason or a refused text leaves no code from an earlier call.
    refused = 0;
    for (const string_view reason : kReasons)
        if (text == reason) return true;
    if (!starts_with(text, "driver-refused ")) return false;
    const auto code = decimal(part(text, 15), UINT32_MAX);
    if (!code) return false;
    refused = static_cast<uint32_t>(*code);
    return true;
}

// A format 2 duration: "20000311us".
bool is_duration(string_view text) {
    // The digits before "us" are taken up to UINT64_MAX; the value itself is not kept.
    return ends_with(text, "us") && decimal(part(text, 0, text.size() - 2), UINT64_MAX).has_value();
}

// Reads the chosen session's lines in order: call and return lines track each thread's call,
// driver lines become events, and repeat lines are set aside and placed into the recording once
// the whole file has been read.
class trace_reader : public reader_base {
public:
    trace_reader(window& in, recording& out, uint32_t session, problem_sink sink, void* context)
        : reader_base(in, out, sink, context), session_(session) {}
    // Every table and each thread's run buffers come from realloc or calloc; tables never made are
    // null, which free() passes over.
    ~trace_reader() {
        std::free(processes_);
        for (std::size_t i = 0; i < thread_count_; ++i) {
            std::free(threads_[i].done);
            std::free(threads_[i].bytes);
        }
        std::free(threads_);
        std::free(thread_slots_);
        std::free(latest_);
        std::free(placed_);
        std::free(placed_body_);
        std::free(placed_bytes_);
    }
    trace_reader(const trace_reader&) = delete;
    trace_reader& operator=(const trace_reader&) = delete;

    bool read() {
        while (!failed_) {
            std::size_t have = in_.fill(kLongestLine + 2);
            if (input_failed()) break;
            if (have == 0) break;
            const string_view view = in_.view();
            const std::size_t end = view.find('\n');
            // With no '\n' in view, more than kLongestLine bytes is a line too long; a last line
            // of up to kLongestLine bytes without an end is taken whole with `ended` false.
            if (end == string_view::npos ? have > kLongestLine : end > kLongestLine) {
                problem("line %llu: the line is longer than %zu bytes, which no trace line is",
                        static_cast<unsigned long long>(line_ + 1), kLongestLine);
                break;
            }
            const bool ended = end != string_view::npos;
            string_view text = part(view, 0, ended ? end : have);
            ++line_;
            if (line_ == 1 && starts_with(text, "\xEF\xBB\xBF")) text = part(text, 3);
            if (!text.empty() && text.back() == '\r') text = part(text, 0, text.size() - 1);
            take_line(text, ended);
            in_.consume(ended ? end + 1 : have);
        }
        // A line with an end that failed and was held back waits for a load line; at the end of
        // the file none came, so it is told now.
        if (!failed_ && torn_line_ != 0)
            problem("line %llu: %s", static_cast<unsigned long long>(torn_line_), torn_message_);
        // The session asked for was never begun; the message for session 1 differs since the file
        // then holds no library lines at all.
        if (!failed_ && !session_seen_) {
            if (session_ == 1) problem("the trace holds no session (no line of the library)");
            else problem("the trace holds %u sessions; there is no session %u", sessions_, session_);
        }
        // Repeats are placed only after a clean read, as placing rebuilds out_ and would be wasted
        // on a failed one.
        if (!failed_) place_repeats();
        return !failed_;
    }

private:
    // What is known of a call on a thread until its next call: an open's outcome waits for its
    // driver lines and its return, a failed request's error for a return line with its reason.
    // A trace may hold any number of threads: they are kept in a table that grows, found by a hash
    // of their process and thread.
    static constexpr uint32_t kRunEvents = 48;
    // A call is kept for its repeats only up to 48 events and 1024 bytes; past either, too_long is
    // set and a repeat line of that call is refused.
    static constexpr uint32_t kRunBytes = 1024;
    // Marks an index that points at no event, as 0 is a valid one.
    static constexpr std::size_t kNone = SIZE_MAX;
    struct thread_call {
        uint64_t thread = 0;
        bool call = false;          // its call line was read
        bool open = false;          // a call of open_usb_board_seiko
        bool sent = false;          // a driver line came under it
        bool too_long = false;      // more than a repeat holds: a repeat line of it is refused
        std::size_t open_event = 0; // the open's event
        std::size_t failed_event = kNone;  // its last failed request
        uint32_t refused = 0;       // the code its line gave for a driver's refusal
        // Where its repeats go: not before this event of the file's (the one after its last call's),
        // and into `placed` (its call's last repeats) when they fall where those did.
        std::size_t after = 0;
        std::size_t placed = kNone;
        // What the call did, for a repeat line to do again: the library folds only calls whose
        // lines are short, so a few events and bytes hold any call it repeats. On the heap, kept
        // from one call of the thread to the next.
        uint32_t event_count = 0;
        uint32_t byte_count = 0;
        uint32_t event_room = 0, byte_room = 0;
        event* done = nullptr;
        uint8_t* bytes = nullptr;
    };

    // A thread's call begins: what was known of its last one goes.
    static void begin_call(thread_call& t) {
        t.call = t.open = t.sent = t.too_long = false;
        t.open_event = 0;
        t.failed_event = kNone;
        t.refused = 0;
        t.placed = kNone;
        t.event_count = t.byte_count = 0;
    }

    // Keeps an event of the thread's call for its repeats, a run of the same as the last one in it.
    bool keep(thread_call& t, const event& e, const uint8_t* data) {
        // Opens and closes come with no bytes, so their `shown` is taken as 0 whatever the event
        // says.
        const uint32_t shown = data == nullptr ? 0 : e.shown;
        // Once the call is too long nothing more is kept, but its events still reach the recording
        // through add_event(); only its repeats are refused.
        if (t.too_long) return true;
        // A request identical to the last one kept joins it as a longer run, as recording::add()
        // joins them; the sum is guarded so a run that would pass UINT64_MAX starts a new event
        // instead.
        if (t.event_count != 0 && e.kind == event_kind::request) {
            event& last = t.done[t.event_count - 1];
            if (last.kind == e.kind && last.code == e.code && last.length == e.length && last.error == e.error &&
                last.returned == e.returned && last.shown == shown && last.number == e.number &&
                last.request_code == e.request_code && last.read == e.read &&
                (shown == 0 || std::memcmp(t.bytes + last.data_at, data, shown) == 0) &&
                last.repeats <= UINT64_MAX - e.repeats) {
                last.repeats += e.repeats;
                return true;
            }
        }
        // Written as a subtraction from kRunBytes, which cannot wrap because byte_count never
        // passes kRunBytes.
        if (t.event_count == kRunEvents || shown > kRunBytes - t.byte_count) {
            t.too_long = true;
            return true;
        }
        if (t.event_count == t.event_room) {
            // Most calls make one request: a thread's room starts at one event and doubles.
            const uint32_t doubled = t.event_room * 2 < kRunEvents ? t.event_room * 2 : kRunEvents;
            const uint32_t room = t.event_room == 0 ? 1 : doubled;
            auto* larger = static_cast<event*>(std::realloc(t.done, room * sizeof(event)));
            if (larger == nullptr) return no_memory();
            t.done = larger;
            t.event_room = room;
        }
        if (shown > t.byte_room - t.byte_count) {
            // The byte room starts at 16 and doubles until the new bytes fit, cut to 1024: with 20
            // bytes kept and 300 more shown it goes 16, 32, ..., 512. The cut cannot leave too
            // little room, as the check above keeps byte_count + shown within 1024.
            uint32_t room = t.byte_room == 0 ? 16 : t.byte_room;
            while (room < t.byte_count + shown) room *= 2;
            if (room > kRunBytes) room = kRunBytes;
            auto* larger = static_cast<uint8_t*>(std::realloc(t.bytes, room));
            if (larger == nullptr) return no_memory();
            t.bytes = larger;
            t.byte_room = room;
        }
        event& kept = t.done[t.event_count++];
        kept = e;
        kept.shown = shown;
        kept.data_at = t.byte_count;
        if (shown != 0) std::memcpy(t.bytes + t.byte_count, data, shown);
        t.byte_count += shown;
        return true;
    }

    // Returns false so callers can return its result directly.
    bool no_memory() {
        problem("line %llu: no memory is left to read the trace", static_cast<unsigned long long>(line_));
        return false;
    }

    // "repeat <count> <first time> <N>us": the thread's last call made again `count` times, the
    // first of them at <first time>, the last at the line's own time.
    bool parse_repeat(const string_view* f, std::size_t count, uint64_t& times, uint64_t& first, char* message,
                      std::size_t size) {
        // The three fields after the line kind are the count, the first call's time and the calls'
        // duration; only the count and the first time are returned.
        if (count < 3) {
            std::snprintf(message, size, "a repeat line has a count, the first call's time and the calls' duration; "
                                         "found %zu fields", count);
            return false;
        }
        const auto n = decimal(f[0], UINT32_MAX);
        if (!n || *n == 0) {
            std::snprintf(message, size, "expected the repeat count as a decimal number from 1, found '%s'", quoted(f[0]).text);
            return false;
        }
        if (!is_time(f[1])) {
            std::snprintf(message, size, "expected the first call's time such as 2026-12-15T05:11:59.123456Z, found '%s'",
                          quoted(f[1]).text);
            return false;
        }
        if (!ends_with(f[2], "us") || !decimal(part(f[2], 0, f[2].size() - 2), INT64_MAX)) {
            std::snprintf(message, size, "expected the calls' duration such as 375us, found '%s'", quoted(f[2]).text);
            return false;
        }
        for (std::size_t next = 3; next < count; ++next) {
            if (!is_named_field(f[next])) {
                std::snprintf(message, size, "unexpected field '%s' at the end of a repeat line", quoted(f[next]).text);
                return false;
            }
        }
        times = *n;
        // The first time in the units of time_value(), so it can be compared with the line's own
        // time.
        first = time_value(f[1]);
        return true;
    }

    // The repeated calls go where they were made: after the thread's last call (or its repeats
    // before), and among the other threads' lines that the file shows since, before the first that
    // began no sooner than the last of them (the line's own time): a thread's repeat line comes only
    // when its run ends, which may be long after. They are kept aside, the call's events once with
    // the count, and put in their place when the file has been read, so that reading takes the same
    // time whatever the count.
    bool repeated(uint64_t who, uint64_t times, uint64_t last) {
        // A repeat line refers to the last call of its thread; a thread never seen, or one whose
        // call ended with a return line, has none to repeat.
        thread_call* found = find_thread(who);
        if (found == nullptr || !found->call) {
            problem("line %llu: a repeat line with no call before it on its thread", static_cast<unsigned long long>(line_));
            return false;
        }
        thread_call& t = *found;
        if (t.too_long) {
            problem("line %llu: a repeat line of a call of more than %u driver lines or %u bytes; the library writes none",
                    static_cast<unsigned long long>(line_), kRunEvents, kRunBytes);
            return false;
        }
        // A call that made no driver call and opened or closed nothing has no events to repeat:
        // the line is accepted and leaves nothing.
        if (t.event_count == 0) return true;  // a call that asked nothing of the board
        // Repeats of the same call go no sooner than where its earlier repeats went; otherwise no
        // sooner than the thread's last event.
        const std::size_t from = t.placed != kNone ? placed_[t.placed].before : t.after;
        // `last` is the latest of the repeated calls, so they go before the first event at or
        // after `from` whose time is that late or later.
        const std::size_t before = first_later(from, last);
        // Another repeat line of the same call falling at the same place only adds rounds, so a
        // long run written over many lines stays one entry.
        if (t.placed != kNone && placed_[t.placed].before == before &&
            placed_[t.placed].rounds <= UINT64_MAX - times) {
            placed_[t.placed].rounds += times;
            return true;
        }
        // Counted against the recording's most now, as put_repeat() writes them at most (the first
        // and last rounds written out, and the group's head and events): each is in it once the file
        // is read.
        const std::size_t events_held = out_.count() + placed_count_ + 3 * placed_events_;
        const std::size_t bytes_held = out_.byte_count() + 3 * placed_byte_count_;
        // The subtractions are made only after checking each total is within its limit, so none
        // can wrap.
        if (events_held > kMostEvents || 3 * std::size_t{t.event_count} + 1 > kMostEvents - events_held ||
            bytes_held > kMostBytes || 3 * std::size_t{t.byte_count} > kMostBytes - bytes_held) {
            problem("line %llu: the recording holds more than %zu operations or %zu bytes; a replay takes at most that",
                    static_cast<unsigned long long>(line_), kMostEvents, kMostBytes);
            return false;
        }
        // The body is grown kRunEvents past what the calls need, so put_repeat() always has room
        // after every call's events to build a joined body.
        if (!grow(placed_, placed_room_, placed_count_ + 1) ||
            !grow(placed_body_, placed_body_room_, placed_events_ + t.event_count + kRunEvents) ||
            !grow(placed_bytes_, placed_bytes_room_, placed_byte_count_ + t.byte_count))
            return no_memory();
        placed_repeat& p = placed_[placed_count_];
        p.before = before;
        p.rounds = times;
        p.first_event = placed_events_;
        p.event_count = t.event_count;
        for (uint32_t i = 0; i < t.event_count; ++i) {
            event e = t.done[i];
            // Each kept event now points at the repeat line, and its data_at is moved from the
            // thread's buffer into placed_bytes_.
            e.where = line_;
            e.data_at = static_cast<uint32_t>(placed_byte_count_ + e.data_at);
            placed_body_[placed_events_ + i] = e;
        }
        if (t.byte_count != 0) std::memcpy(placed_bytes_ + placed_byte_count_, t.bytes, t.byte_count);
        placed_events_ += t.event_count;
        placed_byte_count_ += t.byte_count;
        // The thread remembers this entry so a following repeat line of the same call can add its
        // rounds to it.
        t.placed = placed_count_++;
        return true;
    }

    // The first of the file's events from `from` on that began at `time` or later, or the end: the
    // times kept are the latest up to each event, which never go back.
    std::size_t first_later(std::size_t from, uint64_t time) const {
        // A binary search, valid because latest_ never goes back: with latest_ {5, 5, 9, 12}, from
        // 0 and time 9 it gives 2, and time 13 gives 4, the end.
        std::size_t low = from, high = out_.count();
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (latest_[middle] >= time) high = middle;
            else low = middle + 1;
        }
        return low;
    }

    // After the file's event `index` was added, or its run extended, by a line of time `time`.
    bool note_time(std::size_t index, uint64_t time) {
        // A new index starts from the latest time before it, which keeps latest_ from going back;
        // a run extended by add(), whose index already exists, only raises its own entry, the
        // last.
        if (index >= latest_count_) {
            if (!grow(latest_, latest_room_, index + 1)) return no_memory();
            latest_[index] = index == 0 ? time : latest_[index - 1];
            latest_count_ = index + 1;
        }
        if (time > latest_[index]) latest_[index] = time;
        return true;
    }

    // Adds one of the file's events from a line of time `time`: the thread's repeats go after it.
    bool add_event(thread_call& t, const event& e, const uint8_t* data, uint64_t time) {
        // `after` is set to the count so that the thread's next repeats are placed after this
        // event, and add()'s joining of runs leaves the count and the index of the last event as
        // they were.
        if (!add(e, data, "line", line_)) return false;
        t.after = out_.count();
        return note_time(out_.count() - 1, time);
    }

    template <typename T>
    static bool grow(T*& items, std::size_t& room, std::size_t needed) {
        if (needed <= room) return true;
        std::size_t larger_room = room == 0 ? 16 : room;
        while (larger_room < needed) larger_room *= 2;
        auto* larger = static_cast<T*>(std::realloc(items, larger_room * sizeof(T)));
        if (larger == nullptr) return false;
        items = larger;
        room = larger_room;
        return true;
    }

    // The recording in its order: the file's events with the repeats put in their places.
    bool place_repeats() {
        if (placed_count_ == 0) return true;
        // Sorted by place, those of one place in the file's order (a merge sort: stable).
        auto* order = static_cast<std::size_t*>(std::malloc(2 * placed_count_ * sizeof(std::size_t)));
        if (order == nullptr) return no_memory();
        std::size_t* spare = order + placed_count_;
        for (std::size_t i = 0; i < placed_count_; ++i) order[i] = i;
        // A bottom-up merge sort over widths 1, 2, 4, ...; a tie takes from the left half, as the
        // right one is taken only when strictly earlier, so repeats of one place keep the file's
        // order.
        for (std::size_t width = 1; width < placed_count_; width *= 2) {
            for (std::size_t low = 0; low < placed_count_; low += 2 * width) {
                const std::size_t middle = low + width < placed_count_ ? low + width : placed_count_;
                const std::size_t high = middle + width < placed_count_ ? middle + width : placed_count_;
                std::size_t a = low, b = middle, to = low;
                while (a < middle && b < high)
                    spare[to++] = placed_[order[b]].before < placed_[order[a]].before ? order[b++] : order[a++];
                while (a < middle) spare[to++] = order[a++];
                while (b < high) spare[to++] = order[b++];
            }
            for (std::size_t i = 0; i < placed_count_; ++i) order[i] = spare[i];
        }
        recording placed;
        std::size_t next = 0;
        bool ok = true;
        // `i` runs to the count itself so that repeats placed at the end go after the file's last
        // event.
        for (std::size_t i = 0; ok && i <= out_.count(); ++i) {
            for (; ok && next < placed_count_ && placed_[order[next]].before == i; ++next)
                ok = put_repeat(placed, placed_[order[next]]);
            // The file's events are added again rather than copied, so a repeat's run and an
            // identical event after it join as add() joins them.
            if (ok && i < out_.count()) ok = placed.add(out_.at(i), out_.bytes(out_.at(i)));
        }
        std::free(order);
        if (!ok) {
            problem("the recording holds more than %zu operations or %zu bytes; a replay takes at most that",
                    kMostEvents, kMostBytes);
            return false;
        }
        // The move frees the recording read first and takes the rebuilt one in its place.
        out_ = static_cast<recording&&>(placed);
        return true;
    }

    struct placed_repeat {
        // An index into out_ before the rebuild, never a position in the rebuilt recording.
        std::size_t before;       // the file's event it goes before (its count: the end)
        uint64_t rounds;          // how often the call was made again
        std::size_t first_event;  // its call's events in placed_body_
        uint32_t event_count;
    };

    // The repeated calls as if written out, in fewer events: a call of one operation or run becomes
    // a longer run; any other, its first round and its last written out (so that a run before or
    // after them that they continue goes on as one, as written out it would), and the rounds
    // between as a group. A call whose first and last operations are alike (their runs join from
    // one round to the next) is taken from its second operation on, so the joined run is one.
    bool put_repeat(recording& r, const placed_repeat& p) {
        // A call of one event repeated 5 times as a run of 3 becomes one run of 15, the product
        // cut at UINT64_MAX.
        const event* body = placed_body_ + p.first_event;
        const uint32_t count = p.event_count;
        const auto put = [&](const event& e) { return r.add(e, placed_bytes_ + e.data_at); };
        if (count == 1) {
            event e = body[0];
            e.repeats = e.repeats <= UINT64_MAX / p.rounds ? e.repeats * p.rounds : UINT64_MAX;
            return put(e);
        }
        const event& first = body[0];
        const event& last = body[count - 1];
        const bool joined = first.kind == event_kind::request &&
                            same_operation(first, placed_bytes_ + first.data_at, last, placed_bytes_ + last.data_at);
        // Calls A B repeated 5 times become A B, a group of 3 rounds of A B, then A B; 2 rounds
        // give A B A B and 1 gives A B alone.
        if (!joined) {
            for (uint32_t i = 0; i < count; ++i)
                if (!put(body[i])) return false;
            if (p.rounds > 2 && !r.add_group(p.rounds - 2, body, count, placed_bytes_, first.where)) return false;
            for (uint32_t i = 0; p.rounds > 1 && i < count; ++i)
                if (!put(body[i])) return false;
            return true;
        }
        // first, ..., [last and first as one run, second, ...] for each further round, last.
        for (uint32_t i = 0; i + 1 < count; ++i)
            if (!put(body[i])) return false;
        if (p.rounds > 1) {
            // This room past every call's events was kept by repeated(); it is rewritten by each
            // joined call, as add_group() copies it at once.
            event* turned = placed_body_ + placed_events_;  // the room kept for it, past every call's events
            turned[0] = first;
            turned[0].repeats = last.repeats <= UINT64_MAX - first.repeats ? first.repeats + last.repeats : UINT64_MAX;
            for (uint32_t i = 1; i + 1 < count; ++i) turned[i] = body[i];
            if (!r.add_group(p.rounds - 1, turned, count - 1, placed_bytes_, first.where)) return false;
        }
        return put(last);
    }

    void take_line(string_view text, bool ended) {
        // Empty lines carry nothing and do not end a pending torn line.
        if (text.empty()) return;
        // A line cut short by a full disk is the last one (with no line end), or the one just
        // before the library's next start (a load line): it is skipped. Any other is an error.
        if (torn_line_ != 0) {
            // Only a line holding a tab-separated "load" field clears the held-back line, and that
            // line is then parsed as usual; any other line makes the held-back one an error.
            if (text.find("\tload\t") == string_view::npos) {
                problem("line %llu: %s", static_cast<unsigned long long>(torn_line_), torn_message_);
                return;
            }
            torn_line_ = 0;
        }
        char message[256] = "";
        // A line that fails with no line end (the file's last) is dropped silently; one that fails
        // with an end is held back instead of told, unless parsing already told a problem of its
        // own.
        if (parse_line(text, message, sizeof message) || failed_ || !ended) return;
        torn_line_ = line_;
        std::snprintf(torn_message_, sizeof torn_message_, "%s", message);
    }

    // Reads one line; false with a message when it is outside the grammar. Lines outside the
    // chosen session are checked and then passed over.
    bool parse_line(string_view line, char* message, std::size_t size) {
        // Comment lines are checked only for a trace header; other lines must be printable ASCII
        // and tabs.
        if (line[0] == '#') return parse_comment(line, message, size);
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            if ((c < 0x20 && c != '\t') || c >= 0x7F) {
                std::snprintf(message, size, "byte 0x%02X at column %zu is not trace text", c, i + 1);
                return false;
            }
        }
        string_view fields[16];
        std::size_t count = 0;
        // Fields are split on tabs into the array; a line with more fields than the array holds is
        // refused instead of having its tail dropped.
        for (std::size_t at = 0; count < 16;) {
            const std::size_t tab = line.find('\t', at);
            fields[count++] = part(line, at, tab == string_view::npos ? string_view::npos : tab - at);
            if (tab == string_view::npos) break;
            at = tab + 1;
            if (count == 16) {
                std::snprintf(message, size, "a trace line has at most 15 fields");
                return false;
            }
        }
        if (count < 3) {
            std::snprintf(message, size, "expected '<time> <process/thread> <kind> ...', found '%s'", quoted(line).text);
            return false;
        }
        if (!is_time(fields[0])) {
            std::snprintf(message, size, "expected a time such as 2026-12-15T05:11:59.123456Z, found '%s'",
                          quoted(fields[0]).text);
            return false;
        }
        const std::size_t slash = fields[1].find('/');
        // The process is taken up to UINT32_MAX and the thread up to UINT64_MAX; a field with no
        // '/' fails both.
        const auto process = slash == string_view::npos ? std::nullopt : decimal(part(fields[1], 0, slash), UINT32_MAX);
        const auto thread = process ? decimal(part(fields[1], slash + 1), UINT64_MAX) : std::nullopt;
        if (!thread) {
            std::snprintf(message, size, "expected process/thread such as 4120/4124, found '%s'", quoted(fields[1]).text);
            return false;
        }
        const string_view kind = fields[2];
        const string_view* rest = fields + 3;
        const std::size_t rest_count = count - 3;
        // Load lines go to load() before any session check, as each one may begin or end a
        // session.
        if (kind == "load") {
            if (rest_count < 1 || !starts_with(rest[0], "boardlink ")) {
                std::snprintf(message, size, "expected 'load boardlink <version> <build>'");
                return false;
            }
            for (std::size_t next = 1; next < rest_count; ++next) {
                if (!is_named_field(rest[next])) {
                    std::snprintf(message, size, "unexpected field '%s' at the end of a load line",
                                  quoted(rest[next]).text);
                    return false;
                }
            }
            return load(static_cast<uint32_t>(*process));
        }
        const uint64_t time = time_value(fields[0]);
        event e{};
        call_line call{};
        bool is_driver = false;
        if (kind == "repeat") {
            uint64_t times = 0, first = 0;
            if (!parse_repeat(rest, rest_count, times, first, message, size)) return false;
            // The repeat line is checked in every session but used only in the chosen one.
            if (!in_session(static_cast<uint32_t>(*process))) return true;
            // The key mixes the thread with the process shifted by 40 bits, as for every other
            // line, so the same thread number in two processes gives two entries.
            return repeated(*thread ^ (uint64_t{*process} << 40), times, time > first ? time : first);
        }
        if (kind == "driver") {
            if (!parse_driver(rest, rest_count, e, message, size)) return false;
            is_driver = true;
        } else if (kind == "call" || kind == "return") {
            if (!parse_call(kind == "return", rest, rest_count, call, message, size)) return false;
        } else {
            std::snprintf(message, size, "unknown line kind '%s' (expected call, driver, return, load or repeat)",
                          quoted(kind).text);
            return false;
        }
        // Lines of other sessions have been checked and are now dropped.
        if (!in_session(static_cast<uint32_t>(*process))) return true;
        const uint64_t who = *thread ^ (uint64_t{*process} << 40);
        thread_call* t = thread_of(who);
        if (t == nullptr) return true;  // no memory: told
        if (is_driver) return driver(*t, e, time);
        return call.is_return ? returned(*t, call) : called(*t, call, time);
    }

    bool parse_comment(string_view line, char*, std::size_t) {
        static constexpr string_view kHeader = "# boardlink trace ";
        // Comments other than the trace header are passed over; a header of another format version
        // tells a problem, which ends the read even though the line itself returns true.
        if (!starts_with(line, kHeader)) return true;
        const string_view rest = part(line, kHeader.size());
        const string_view version = part(rest, 0, rest.find(':'));
        if (version != "1" && version != "2") {
            problem("line %llu: this is trace format '%s'; a replay reads formats 1 and 2",
                    static_cast<unsigned long long>(line_), quoted(version).text);
        }
        return true;
    }

    // ---- Sessions: one start of the library in a process, from its load line ----------------------

    // The processes met before the chosen session began, so that each counts once.
    bool met(uint32_t process) {
        // A linear search, as only the processes before the chosen session are ever stored.
        for (std::size_t i = 0; i < process_count_; ++i)
            if (processes_[i] == process) return true;
        return false;
    }
    void meet(uint32_t process) {
        // Grows from 16 and doubles; when no memory is left the problem is told and the process is
        // not stored.
        if (process_count_ == process_capacity_) {
            const std::size_t grown = process_capacity_ == 0 ? 16 : process_capacity_ * 2;
            auto* larger = static_cast<uint32_t*>(std::realloc(processes_, grown * sizeof(uint32_t)));
            if (larger == nullptr) {
                problem("line %llu: no memory is left to count the trace's sessions", static_cast<unsigned long long>(line_));
                return;
            }
            processes_ = larger;
            process_capacity_ = grown;
        }
        processes_[process_count_++] = process;
    }
    void begin_session(uint32_t process) {
        // Sessions are numbered from 1 in the order they begin; the chosen one remembers its
        // process, whose lines are then taken.
        ++sessions_;
        if (sessions_ == session_) {
            session_seen_ = true;
            chosen_ = process;
            chosen_on_ = true;
        }
    }

    bool load(uint32_t process) {
        // A second load of the chosen process ends its session: its later lines fail in_session()
        // and no later session is counted, since session_seen_ stays set.
        if (chosen_on_ && process == chosen_) {
            chosen_on_ = false;  // the chosen process started the library again: its session ended
            return true;
        }
        if (session_seen_) return true;
        // Before the chosen session, each load begins one, even in a process already met, as the
        // library started again there.
        begin_session(process);
        // Only the processes before the chosen session need telling apart.
        if (!session_seen_ && !met(process)) meet(process);
        return true;
    }

    // A process whose first line is no load line (the file's head was cut off) begins a session
    // with its first line.
    bool in_session(uint32_t process) {
        // A process's first line that is not a load begins a session: with a cut head showing
        // process 7 and then a load of process 9, process 7 is session 1 and process 9 session 2.
        if (!session_seen_ && !met(process)) {
            begin_session(process);
            if (!session_seen_) meet(process);
        }
        return chosen_on_ && process == chosen_;
    }

    // ---- Driver lines ------------------------------------------------------------------------------

    bool parse_driver(const string_view* f, std::size_t count, event& e, char* message, std::size_t size) {
        // The fields after "driver" are code, request, register, direction, length, bytes and
        // result, then an optional xN with an optional last time, then name=value fields.
        if (count < 7) {
            std::snprintf(message, size, "a driver line has code, request, register, direction, length, bytes and "
                                         "result; found %zu fields", count);
            return false;
        }
        const auto code = fixed_hex(f[0], 6);
        if (!code) {
            std::snprintf(message, size, "expected a 6-digit hex control code, found '%s'", quoted(f[0]).text);
            return false;
        }
        e.kind = event_kind::request;
        e.code = *code;
        e.repeats = 1;
        e.where = line_;
        // Only vendor requests carry a request code, register and direction; any other code must
        // show '-' in all three.
        if (e.code == wire::kVendorRequestCode) {
            const auto request = fixed_hex(f[1], 2);
            const auto number = fixed_hex(f[2], 4);
            if (!request || !number || (f[3] != "R" && f[3] != "W")) {
                std::snprintf(message, size, "expected a request code (2 hex digits), a register (4 hex digits) and R or "
                                             "W, found '%s'", quoted(f[1]).text);
                return false;
            }
            e.request_code = static_cast<uint8_t>(*request);
            e.number = static_cast<uint16_t>(*number);
            e.read = f[3] == "R";
        } else if (f[1] != "-" || f[2] != "-" || f[3] != "-") {
            std::snprintf(message, size, "a driver call of code %06X has no request, register or direction ('-')", e.code);
            return false;
        }
        const auto length = decimal(f[4], UINT32_MAX);
        if (!length) {
            std::snprintf(message, size, "expected the length as a decimal number, found '%s'", quoted(f[4]).text);
            return false;
        }
        e.length = static_cast<uint32_t>(*length);
        // A read returned its whole length unless parse_bytes() finds "(returned N of L)".
        e.returned = e.length;
        // A failed line gets the generic code; driver() or returned() may replace it with the code
        // the call's line gives.
        if (f[6] == "failed") e.error = kGenericFailure;
        else if (f[6] != "ok") {
            std::snprintf(message, size, "expected ok or failed, found '%s'", quoted(f[6]).text);
            return false;
        }
        std::size_t next = 7;
        // A run's count is at least 2, since a single call is written with no count; it may be up
        // to UINT32_MAX.
        if (next < count && starts_with(f[next], "x")) {
            const auto repeats = decimal(part(f[next], 1), UINT32_MAX);
            if (!repeats || *repeats < 2) {
                std::snprintf(message, size, "expected a repeat count such as x12, found '%s'", quoted(f[next]).text);
                return false;
            }
            e.repeats = *repeats;
            ++next;
            if (next < count && is_time(f[next])) ++next;  // format 2: the run's last time
        }
        for (; next < count; ++next) {
            if (!is_named_field(f[next])) {
                std::snprintf(message, size, "unexpected field '%s' at the end of a driver line", quoted(f[next]).text);
                return false;
            }
        }
        // The bytes are parsed last because their reading depends on the code, direction, length
        // and result found above.
        return parse_bytes(f[5], e, message, size);
    }

    // "01 02 03", "01 02 +88 more", "-", with " (returned N of L)" after a short read's bytes.
    bool parse_bytes(string_view text, event& e, char* message, std::size_t size) {
        // Whether the bytes are an answer: a vendor read, or any other call except DMA begin; a
        // vendor write and DMA begin show what they sent.
        const bool answer = e.code == wire::kVendorRequestCode ? e.read : e.code != wire::kDmaBeginCode;
        // Reset first, so a line showing "-" leaves no bytes from the line before.
        shown_count_ = 0;
        if (text == "-") return true;
        static constexpr string_view kReturned = "(returned ";
        const std::size_t at = text.rfind(kReturned);
        bool short_read = false;
        // The part must end the field and stand alone or after a space, with N below L and L equal
        // to the length: "01 02 (returned 2 of 8)" gives returned 2 and leaves "01 02".
        if (at != string_view::npos && text.back() == ')' && (at == 0 || text[at - 1] == ' ')) {
            const string_view counts = part(text, at + kReturned.size(), text.size() - at - kReturned.size() - 1);
            const std::size_t of = counts.find(" of ");
            const auto got = of == string_view::npos ? std::nullopt : decimal(part(counts, 0, of), UINT32_MAX);
            const auto whole = of == string_view::npos ? std::nullopt : decimal(part(counts, of + 4), UINT32_MAX);
            if (!answer || !got || !whole || *whole != e.length || *got >= *whole) {
                std::snprintf(message, size, "expected '(returned N of %u)' after a read's bytes, found '%s'", e.length,
                              quoted(part(text, at)).text);
                return false;
            }
            e.returned = static_cast<uint32_t>(*got);
            short_read = true;
            text = at == 0 ? string_view() : part(text, 0, at - 1);
        }
        // A failed call that reads shows only "-" for its bytes.
        if (e.error != 0 && answer && !text.empty()) {
            std::snprintf(message, size, "a failed call that reads shows no bytes ('-')");
            return false;
        }
        // Nothing is left only when the field was "(returned 0 of L)": a read that delivered no
        // bytes.
        if (text.empty()) {
            if (!short_read || e.returned != 0) {
                std::snprintf(message, size, "expected the bytes or '-', found nothing");
                return false;
            }
            return true;
        }
        uint64_t more = 0;
        // "+N more" counts the bytes the line does not show; N must be at least 1.
        if (const std::size_t plus = text.find(" +"); plus != string_view::npos) {
            const string_view tail = part(text, plus + 2);
            std::optional<uint64_t> counted;
            if (ends_with(tail, " more")) counted = decimal(part(tail, 0, tail.size() - 5), UINT32_MAX);
            if (!counted || *counted == 0) {
                std::snprintf(message, size, "expected '+<count> more' after the bytes, found '%s'", quoted(tail).text);
                return false;
            }
            more = *counted;
            text = part(text, 0, plus);
        }
        // N pairs with N - 1 spaces take 3N - 1 characters, so the size leaves 2 over 3 and N is
        // (size + 1) / 3: "01 02 03" is 8 characters and 3 bytes.
        if (text.size() % 3 != 2) {
            std::snprintf(message, size, "expected bytes as hex pairs separated by spaces, found '%s'", quoted(text).text);
            return false;
        }
        const std::size_t shown = (text.size() + 1) / 3;
        // The shown and unshown bytes must add up to what moved: "01 02 +6 more" fits a length of
        // 8, or a short read that returned 8.
        if (shown + more != (short_read ? e.returned : e.length)) {
            std::snprintf(message, size, "the line shows %llu bytes for %s of %u",
                          static_cast<unsigned long long>(shown + more), short_read ? "a count returned" : "a length",
                          short_read ? e.returned : e.length);
            return false;
        }
        for (std::size_t i = 0; i < shown; ++i) {
            const auto byte = fixed_hex(part(text, 3 * i, 2), 2);
            // Each pair must be hex and, except the last, be followed by a space.
            if (!byte || (i + 1 < shown && text[3 * i + 2] != ' ')) {
                std::snprintf(message, size, "expected bytes as hex pairs separated by spaces, found '%s'",
                              quoted(part(text, 3 * i, 3)).text);
                return false;
            }
            // shown_ holds kLongestLine / 3 + 1 bytes, more than a line within kLongestLine can
            // show at three characters a byte.
            shown_[i] = static_cast<uint8_t>(*byte);
        }
        shown_count_ = static_cast<uint32_t>(shown);
        e.shown = shown_count_;
        return true;
    }

    bool driver(thread_call& t, event& e, uint64_t time) {
        // A failed request takes the code its call line gave for the driver's refusal, when there
        // was one.
        if (e.error != 0 && t.refused != 0) e.error = t.refused;
        // The first driver line under an open call means the device opened: the open's event is
        // marked done both in the recording and as the first of the call's kept events.
        if (t.open && !t.sent) {
            // The open's own request came: the device opened, whatever the call's result.
            event& opened = out_.at(t.open_event);
            opened.error = 0;
            if (t.event_count != 0) t.done[0].error = 0;  // the open, kept first for its repeats
        }
        t.sent = true;
        // The event is both kept for the thread's repeats and added to the recording, with the
        // line's bytes in shown_.
        if (!keep(t, e, shown_) || !add_event(t, e, shown_, time)) return false;
        // The last failed request is remembered so that a return line's refusal code can be given
        // to it.
        if (e.error != 0) t.failed_event = out_.count() - 1;
        return true;
    }

    // ---- Call and return lines ----------------------------------------------------------------------

    struct call_line {
        bool is_return = false;
        string_view name, slot, result;
        bool pending = false;   // "..."
        uint32_t refused = 0;   // format 2: driver-refused <code>
    };

    bool parse_call(bool is_return, const string_view* f, std::size_t count, call_line& c, char* message,
                    std::size_t size) {
        // The fields after "call" or "return" are the export, the argument field kept as the slot,
        // the result and the slot after.
        if (count < 4) {
            std::snprintf(message, size, "a %s line has export, arguments, result and slot after; found %zu fields",
                          is_return ? "return" : "call", count);
            return false;
        }
        c.is_return = is_return;
        c.name = f[0];
        c.slot = f[1];
        c.result = f[2];
        if (!is_identifier(c.name)) {
            std::snprintf(message, size, "expected an export name, found '%s'", quoted(c.name).text);
            return false;
        }
        if (is_return && f[1] != "-") {
            std::snprintf(message, size, "expected 'return <export> - <result> <slot after>'");
            return false;
        }
        // A call written before it returned shows "..." as both its result and its slot after; a
        // return line never does.
        c.pending = c.result == "..." || f[3] == "...";
        if (c.pending && (is_return || c.result != f[3])) {
            std::snprintf(message, size, "a call written early shows '...' as both result and slot after");
            return false;
        }
        // A result is a signed decimal of at most 11 characters within 32 bits, or an address such
        // as a handle.
        const bool number = c.result.size() < 12 && boardlink::parse_signed(c.result, INT32_MIN, INT32_MAX,
                                                                            boardlink::number_forms::decimal);
        if (!c.pending && !number && !is_address(c.result)) {
            std::snprintf(message, size, "expected the result as a number or an address, found '%s'", quoted(c.result).text);
            return false;
        }
        std::size_t next = 4;
        // An optional duration may be followed by one failure reason, and then only name=value
        // fields.
        if (next < count && is_duration(f[next])) {
            ++next;
            if (next < count && !is_named_field(f[next])) {
                if (!is_reason(f[next], c.refused)) {
                    std::snprintf(message, size, "expected a failure reason such as driver-refused 31, found '%s'",
                                  quoted(f[next]).text);
                    return false;
                }
                ++next;
            }
        }
        for (; next < count; ++next) {
            if (!is_named_field(f[next])) {
                std::snprintf(message, size, "unexpected field '%s' at the end of a %s line", quoted(f[next]).text,
                              is_return ? "return" : "call");
                return false;
            }
        }
        return true;
    }

    bool called(thread_call& t, const call_line& c, uint64_t time) {
        // A new call forgets the thread's last one, so a repeat line now refers to this call.
        begin_call(t);
        t.call = true;
        t.refused = c.refused;
        // Repeats of a call that adds no event go after everything read so far.
        t.after = out_.count();
        if (c.name == "open_usb_board_seiko") {
            // Opened when it gave a handle, or when its opening request came (known from the lines
            // under it); a call written early is taken as opened until its return says otherwise.
            event e{};
            e.kind = event_kind::open;
            e.repeats = 1;
            e.where = line_;
            // The null handle "0x0" as a written result means no board was found; an early-written
            // call is taken as opened until its return line says otherwise.
            e.error = c.pending || c.result != "0x0" ? 0 : kNoDevice;
            t.open = true;
            t.open_event = out_.count();
            return keep(t, e, nullptr) && add_event(t, e, nullptr, time);
        }
        // Only a close of a slot holding a handle reached the driver; a close of "0x0" or a
        // non-address is not recorded.
        if (c.name == "close_usb_board" && is_address(c.slot) && c.slot != "0x0") {
            // The slot held a handle: the driver was asked to close it.
            event e{};
            e.kind = event_kind::close;
            e.repeats = 1;
            e.where = line_;
            // A result of "0" is a failed close, with the call's refusal code if it gave one, else
            // the generic failure.
            e.error = c.pending || c.result != "0" ? 0 : (c.refused != 0 ? c.refused : kGenericFailure);
            return keep(t, e, nullptr) && add_event(t, e, nullptr, time);
        }
        return true;
    }

    bool returned(thread_call& t, const call_line& c) {
        // Its call line is not in the file, or it was already ended; nothing is known to correct.
        if (!t.call) return true;  // the call line is not in the file
        // An open written early, whose return gives the null handle and under which no driver line
        // came, failed after all.
        if (t.open && !t.sent && c.result == "0x0") out_.at(t.open_event).error = kNoDevice;
        // The call's refusal code goes to its last failed request, and only when that event is
        // still a failed request.
        if (c.refused != 0 && t.failed_event != kNone) {
            event& failed = out_.at(t.failed_event);
            if (failed.kind == event_kind::request && failed.error != 0) failed.error = c.refused;
        }
        begin_call(t);  // a call written in pieces ended: no repeat line follows it
        return true;
    }

    // ---- The threads --------------------------------------------------------------------------------

    static uint64_t hash(uint64_t who) {
        // Mixes all 64 bits into the low ones the mask keeps, so keys that differ only in the
        // process bits shifted by 40 still land on different slots.
        who ^= who >> 33;
        who *= 0xFF51AFD7ED558CCDull;
        who ^= who >> 33;
        who *= 0xC4CEB9FE1A85EC53ull;
        return who ^ (who >> 33);
    }

    thread_call* find_thread(uint64_t who) {
        // Linear probing: a slot of 0 ends the search, and the table is kept at most half full, so
        // one is always found.
        if (thread_slot_count_ == 0) return nullptr;
        const std::size_t mask = thread_slot_count_ - 1;
        for (std::size_t at = static_cast<std::size_t>(hash(who)) & mask;; at = (at + 1) & mask) {
            const std::size_t slot = thread_slots_[at];
            if (slot == 0) return nullptr;
            if (threads_[slot - 1].thread == who) return &threads_[slot - 1];
        }
    }

    // The thread's entry, made when it is new; null (told) when no memory is left.
    thread_call* thread_of(uint64_t who) {
        if (thread_call* t = find_thread(who); t != nullptr) return t;
        // Growing threads_ may move every entry, so a thread_call pointer taken before this call
        // is not used after it.
        if (!grow(threads_, thread_room_, thread_count_ + 1)) {
            no_memory();
            return nullptr;
        }
        // The slot table doubles from 64 when the next thread would fill more than half of it: 32
        // threads fit in 64 slots and the 33rd makes it 128, every thread hashed again.
        if (2 * (thread_count_ + 1) > thread_slot_count_) {
            // Half full at most: the table doubles, every thread hashed anew.
            const std::size_t slots = thread_slot_count_ == 0 ? 64 : 2 * thread_slot_count_;
            auto* larger = static_cast<std::size_t*>(std::calloc(slots, sizeof(std::size_t)));
            if (larger == nullptr) {
                no_memory();
                return nullptr;
            }
            std::free(thread_slots_);
            thread_slots_ = larger;
            thread_slot_count_ = slots;
            for (std::size_t i = 0; i < thread_count_; ++i) put_slot(i);
        }
        thread_call& t = threads_[thread_count_];
        t = thread_call{};
        t.thread = who;
        put_slot(thread_count_++);
        return &t;
    }

    void put_slot(std::size_t index) {
        // Stores the index plus 1, so that 0 stays free to mark an empty slot.
        const std::size_t mask = thread_slot_count_ - 1;
        std::size_t at = static_cast<std::size_t>(hash(threads_[index].thread)) & mask;
        while (thread_slots_[at] != 0) at = (at + 1) & mask;
        thread_slots_[at] = index + 1;
    }

    // The session asked for, from 1; sessions_ counts those begun so far up to it.
    uint32_t session_;
    uint32_t sessions_ = 0;
    bool session_seen_ = false, chosen_on_ = false;
    uint32_t chosen_ = 0;
    uint32_t* processes_ = nullptr;
    std::size_t process_count_ = 0, process_capacity_ = 0;
    uint64_t line_ = 0;
    uint64_t torn_line_ = 0;
    char torn_message_[256] = "";
    thread_call* threads_ = nullptr;
    std::size_t thread_count_ = 0, thread_room_ = 0;
    std::size_t* thread_slots_ = nullptr;  // a thread's index + 1, or 0 for none
    std::size_t thread_slot_count_ = 0;
    uint64_t* latest_ = nullptr;  // for each of the file's events, the latest time of it and those before
    std::size_t latest_count_ = 0, latest_room_ = 0;
    placed_repeat* placed_ = nullptr;  // the repeat lines' calls, each with the place it goes
    std::size_t placed_count_ = 0, placed_room_ = 0;
    event* placed_body_ = nullptr;  // their events
    std::size_t placed_events_ = 0, placed_body_room_ = 0;
    uint8_t* placed_bytes_ = nullptr;  // and those events' bytes
    std::size_t placed_byte_count_ = 0, placed_bytes_room_ = 0;
    // The bytes of the driver line being read, valid until the next line replaces them.
    uint8_t shown_[kLongestLine / 3 + 1];
    uint32_t shown_count_ = 0;
};

// ---- Captures ------------------------------------------------------------------------------------

constexpr uint32_t kPcapngSection = 0x0A0D0D0A;
constexpr uint32_t kPcapngByteOrder = 0x1A2B3C4D;
// Either magic starts a pcap file; its byte order is told by which order reads it, and the
// timestamps it chooses between are not used.
constexpr uint32_t kPcapMicro = 0xA1B2C3D4;
constexpr uint32_t kPcapNano = 0xA1B23C4D;
// Only packets on these three link types are read; packets of any other link are skipped whole.
constexpr uint32_t kLinkUsbPcap = 249;
constexpr uint32_t kLinkUsbLinux = 189;
constexpr uint32_t kLinkUsbLinuxMmapped = 220;

uint16_t get16(const uint8_t* p, bool big) {
    // Reads from bytes in either order, never from an aligned word, so a field at any offset can
    // be read.
    return static_cast<uint16_t>(big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
}
uint32_t get32(const uint8_t* p, bool big) {
    return big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
               : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}
uint64_t get64(const uint8_t* p, bool big) {
    const uint64_t first = get32(p, big), second = get32(p + 4, big);
    // The halves are read in the same order and then joined, the first four bytes being the high
    // half only in big-endian order.
    return big ? (first << 32 | second) : (second << 32 | first);
}

// Only these three request codes are taken from a capture; every other control transfer is passed
// over.
bool is_board_request(uint8_t request_code) {
    return request_code == wire::kRegisterRequest || request_code == wire::kTestRegisterRequest ||
           request_code == wire::kAddressParamRequest;
}

// Reads pcap or pcapng blocks, picks the board's control transfers from USB packets, pairs each
// setup with its completion through a ring of waiting transfers, and adds them to the recording in
// the order their setups came.
class capture_reader : public reader_base {
public:
    capture_reader(window& in, recording& out, problem_sink sink, void* context) : reader_base(in, out, sink, context) {}
    ~capture_reader() {
        for (transfer& t : waiting_) std::free(t.data);
    }
    capture_reader(const capture_reader&) = delete;
    capture_reader& operator=(const capture_reader&) = delete;

    bool read() {
        // Marked before reading, so even an empty capture tells replay it holds no opens, closes
        // or DMA.
        out_.set_capture(true);
        const std::size_t have = in_.fill(4);
        if (input_failed()) return false;
        if (have < 4) return true;
        const auto* head = reinterpret_cast<const uint8_t*>(in_.view().data());
        // The section type reads the same in either byte order, so testing it in one order is
        // enough before the section tells its order.
        const bool pcapng = get32(head, false) == kPcapngSection;
        if (!pcapng && !read_pcap_header()) return false;
        while (!failed_) {
            if (in_.fill(1) == 0) {
                if (input_failed()) break;
                break;
            }
            if (!(pcapng ? read_block() : read_record())) break;
        }
        if (failed_) return false;
        // A file of valid blocks with no USB interface or link holds nothing for the board and is
        // refused.
        if (!usb_link_) {
            problem("the capture holds no USBPcap or usbmon packets");
            return false;
        }
        // Transfers the capture never completed are taken as failed.
        while (waiting_count_ != 0) {
            if (!deliver_front(true)) return false;
        }
        return !failed_;
    }

private:
    struct transfer {
        event e{};
        uint64_t id = 0;
        int bus = 0, device = 0;
        bool done = false;
        // Allocated once at the transfer's length when the first bytes are kept, and freed when
        // the transfer is delivered or its slot reused.
        uint8_t* data = nullptr;  // up to 65535 bytes: a write's bytes or a read's answer
    };
    // When the ring is full, a new setup pushes the oldest transfer out as unanswered, so a
    // capture of many lost completions cannot hold more than 64.
    static constexpr std::size_t kMostWaiting = 64;

    struct packet {
        uint64_t frame;
        uint64_t offset;
        uint32_t link;
        bool big;
        // Points into the window and is valid only until the window moves, which is why
        // take_packet() hands it on before skipping.
        const uint8_t* data;
        uint32_t size;
    };

    bool read_pcap_header() {
        if (in_.fill(24) < 24) {
            if (!input_failed()) problem("byte 0: a pcap file header is 24 bytes; the file is shorter");
            return false;
        }
        const auto* h = reinterpret_cast<const uint8_t*>(in_.view().data());
        // The magic's byte order sets the order of every later field; the major version at byte 4
        // must be 2.
        const uint32_t magic = get32(h, false);
        if (magic == kPcapMicro || magic == kPcapNano) big_ = false;
        else if (get32(h, true) == kPcapMicro || get32(h, true) == kPcapNano) big_ = true;
        else {
            problem("byte 0: neither a trace nor a pcap or pcapng capture (magic 0x%08X)", magic);
            return false;
        }
        if (get16(h + 4, big_) != 2) {
            problem("byte 4: pcap version %u is not 2.x", get16(h + 4, big_));
            return false;
        }
        // The file's link type is the low 16 bits of the word at byte 20, shared by every record.
        link_ = get32(h + 20, big_) & 0xFFFF;
        usb_link_ = usb_link_ || is_usb(link_);
        in_.consume(24);
        return true;
    }

    static bool is_usb(uint32_t link) {
        return link == kLinkUsbPcap || link == kLinkUsbLinux || link == kLinkUsbLinuxMmapped;
    }

    bool read_record() {
        const uint64_t at = in_.offset();
        if (in_.fill(16) < 16) {
            if (!input_failed()) problem("frame %llu (byte %llu): the file ends inside a packet record header",
                                         static_cast<unsigned long long>(frames_ + 1), static_cast<unsigned long long>(at));
            return false;
        }
        const auto* h = reinterpret_cast<const uint8_t*>(in_.view().data());
        // The record header's words at bytes 8 and 12 are the captured and original lengths; a
        // record that claims more captured than sent is refused.
        const uint32_t captured = get32(h + 8, big_), original = get32(h + 12, big_);
        ++frames_;
        if (captured > original) {
            problem("frame %llu (byte %llu): a record captures %u bytes of a %u-byte packet",
                    static_cast<unsigned long long>(frames_), static_cast<unsigned long long>(at), captured, original);
            return false;
        }
        in_.consume(16);
        // The record's whole captured length is consumed, so the next record header follows it
        // directly.
        return take_packet(at, captured, link_, big_, captured);
    }

    // The packet's bytes: in view when it fits the window, else its first kKeptPacketBytes.
    bool take_packet(uint64_t at, uint64_t size, uint32_t link, bool big, uint64_t consumed) {
        // Packets longer than kKeptPacketBytes are seen only that far; the rest is passed over by
        // the skip below.
        const std::size_t kept = size < kKeptPacketBytes ? static_cast<std::size_t>(size) : kKeptPacketBytes;
        if (in_.fill(kept) < kept) {
            if (!input_failed())
                problem("frame %llu (byte %llu): a packet of %llu bytes runs past the end of the file",
                        static_cast<unsigned long long>(frames_), static_cast<unsigned long long>(at),
                        static_cast<unsigned long long>(size));
            return false;
        }
        packet p{frames_, at, link, big, reinterpret_cast<const uint8_t*>(in_.view().data()), static_cast<uint32_t>(kept)};
        // The packet's view is used before the skip, which may move the window and leave `p.data`
        // pointing at other bytes.
        if (is_usb(link) && !add_packet(p)) return false;
        if (in_.skip(consumed) != consumed) {
            if (!input_failed())
                problem("frame %llu (byte %llu): the packet runs past the end of the file",
                        static_cast<unsigned long long>(frames_), static_cast<unsigned long long>(at));
            return false;
        }
        return true;
    }

    bool read_block() {
        const uint64_t at = in_.offset();
        if (in_.fill(12) < 12) {
            if (!input_failed()) problem("byte %llu: the file ends inside a block header", static_cast<unsigned long long>(at));
            return false;
        }
        const auto* h = reinterpret_cast<const uint8_t*>(in_.view().data());
        // A section header sets the byte order from its magic at offset 8, read either way, and
        // forgets the interfaces of the section before.
        if (get32(h, false) == kPcapngSection) {
            if (get32(h + 8, false) == kPcapngByteOrder) big_ = false;
            else if (get32(h + 8, true) == kPcapngByteOrder) big_ = true;
            else {
                problem("byte %llu: a section header with an unknown byte-order magic", static_cast<unsigned long long>(at + 8));
                return false;
            }
            interface_count_ = 0;
        } else if (at == 0) {
            problem("byte 0: a pcapng file begins with a section header");
            return false;
        }
        const uint32_t type = get32(h, big_), length = get32(h + 4, big_);
        // Every block has a type, a length and a closing length, 12 bytes, and lengths are
        // multiples of 4.
        if (length < 12 || length % 4 != 0) {
            problem("byte %llu: a block length of %u does not fit (a multiple of 4, at least 12)",
                    static_cast<unsigned long long>(at), length);
            return false;
        }
        const uint64_t body = length - 12;
        // Enhanced and obsolete packet blocks have a 20-byte fixed part with the captured length
        // at 12 and the original at 16; a simple block has only 4 bytes, its packet's length.
        if (type == 6 || type == 2 || type == 3) {  // enhanced, obsolete and simple packet blocks
            const uint32_t fixed = type == 3 ? 4 : 20;
            if (body < fixed || in_.fill(8 + fixed) < 8 + fixed) {
                problem("byte %llu: a packet block is too short", static_cast<unsigned long long>(at));
                return false;
            }
            const auto* b = reinterpret_cast<const uint8_t*>(in_.view().data()) + 8;
            // The interface is a 32-bit field in an enhanced block, a 16-bit one in an obsolete
            // block, and always 0 for a simple block.
            const uint32_t interface = type == 6 ? get32(b, big_) : type == 2 ? get16(b, big_) : 0;
            uint64_t captured = type == 3 ? get32(b, big_) : get32(b + 12, big_);
            // A simple block gives only the packet's length, so it is cut to the bytes the block
            // holds.
            if (type == 3 && captured > body - fixed) captured = body - fixed;
            ++frames_;
            if (interface >= interface_count_) {
                problem("frame %llu (byte %llu): a packet of interface %u, which the section does not describe",
                        static_cast<unsigned long long>(frames_), static_cast<unsigned long long>(at), interface);
                return false;
            }
            if (captured > body - fixed || (type != 3 && captured > get32(b + 16, big_))) {
                problem("frame %llu (byte %llu): a packet of %llu bytes does not fit its block",
                        static_cast<unsigned long long>(frames_), static_cast<unsigned long long>(at),
                        static_cast<unsigned long long>(captured));
                return false;
            }
            in_.consume(8 + fixed);
            if (!take_packet(at, captured, interface < kKnownInterfaces ? links_[interface] : other_link_, big_, captured))
                return false;
            // The block's header, fixed part and captured bytes are read; skip_rest() passes its
            // padding and options and checks the closing length.
            return skip_rest(at, length, 8 + fixed + captured);
        }
        if (type == 1) {  // interface description
            if (body < 8 || in_.fill(12) < 12) {
                problem("byte %llu: an interface description block is too short", static_cast<unsigned long long>(at));
                return false;
            }
            // The interface's link type is the 16 bits at offset 8 of the block, in the section's
            // order.
            const uint32_t link = get16(reinterpret_cast<const uint8_t*>(in_.view().data()) + 8, big_);
            usb_link_ = usb_link_ || is_usb(link);
            // Only the first 256 interfaces' links are remembered: a non-USB interface beyond them
            // is counted, a USB one refused, as its packets could not be told apart.
            if (interface_count_ < kKnownInterfaces) links_[interface_count_] = link;
            else if (is_usb(link)) {
                problem("byte %llu: a section of more than %zu interfaces", static_cast<unsigned long long>(at), kKnownInterfaces);
                return false;
            }
            if (interface_count_ < UINT32_MAX) ++interface_count_;
            return skip_rest(at, length, 0);
        }
        if (type == kPcapngSection) {
            if (body < 16 || in_.fill(16) < 16) {
                problem("byte %llu: a section header block is too short", static_cast<unsigned long long>(at));
                return false;
            }
            // A section header's major version, at offset 12, must be 1.
            if (get16(reinterpret_cast<const uint8_t*>(in_.view().data()) + 12, big_) != 1) {
                problem("byte %llu: the pcapng version is not 1.x", static_cast<unsigned long long>(at + 12));
                return false;
            }
        }
        return skip_rest(at, length, 0);
    }

    // Moves past the rest of a block of `length` bytes of which `done` are read, checking its
    // closing length.
    bool skip_rest(uint64_t at, uint32_t length, uint64_t done) {
        // `done` counts the block's bytes already consumed from its start, so for a header-only
        // block (0) this skips everything but the closing length.
        const uint64_t rest = length - 4 - done;
        if (in_.skip(rest) != rest || in_.fill(4) < 4) {
            if (!input_failed())
                problem("byte %llu: a block of %u bytes runs past the end of the file", static_cast<unsigned long long>(at),
                        length);
            return false;
        }
        if (get32(reinterpret_cast<const uint8_t*>(in_.view().data()), big_) != length) {
            problem("byte %llu: the block's closing length differs from its opening one",
                    static_cast<unsigned long long>(at + length - 4));
            return false;
        }
        in_.consume(4);
        return true;
    }

    // ---- USB: the board's control transfers, each setup paired with its completion ----------------

    bool add_packet(const packet& p) {
        if (p.link == kLinkUsbPcap) return add_usbpcap(p);
        // A memory-mapped usbmon packet has a 64-byte header, the other kind 48; the fields read
        // below lie within both.
        return add_usbmon(p, p.link == kLinkUsbLinuxMmapped ? 64 : 48);
    }

    bool bad_packet(const packet& p, const char* what) {
        problem("frame %llu (byte %llu): %s", static_cast<unsigned long long>(p.frame),
                static_cast<unsigned long long>(p.offset), what);
        return false;
    }

    bool add_usbpcap(const packet& p) {
        if (p.size < 27) return bad_packet(p, "a USBPcap packet is shorter than its 27-byte header");
        // Every USBPcap field is little-endian whatever the file's order: the header length at 0,
        // the IRP id at 2, the status at 10, bus and device at 17 and 19, the transfer type at 22
        // and the data length at 23.
        const uint16_t header = get16(p.data, false);
        if (header < 27 || header > p.size) return bad_packet(p, "the USBPcap header length does not fit the packet");
        const uint64_t irp = get64(p.data + 2, false);
        const uint32_t status = get32(p.data + 10, false);
        const int bus = get16(p.data + 17, false), device = get16(p.data + 19, false);
        const uint8_t type = p.data[22];
        const uint32_t data_length = get32(p.data + 23, false);
        const uint8_t* data = p.data + header;
        const uint32_t data_size = p.size - header;
        // Transfer type 2 is control; only control packets carry the stage byte at offset 27.
        if (type != 2) return true;  // not a control transfer
        if (header < 28) return bad_packet(p, "a USBPcap control packet needs a 28-byte header with its stage");
        switch (p.data[27]) {
        case 0:  // setup: 8 bytes, then a write's data
            // A setup packet with fewer than 8 data bytes cannot be a request and is passed over.
            if (data_size < 8) return true;
            return setup(p, irp, bus, device, data, data + 8, data_size - 8);
        case 1:  // data stage: a read's answer
            // A data stage gives a read's answer to its waiting transfer; a write's, or one of a
            // transfer not waiting, is dropped.
            if (transfer* t = find(irp, bus, device); t != nullptr && t->e.read) keep(*t, data, data_size, data_length);
            return true;
        case 2:  // status stage
            return complete(p, irp, bus, device, status == 0, nullptr, 0, 0);
        case 3:  // completion, with a read's answer
            return complete(p, irp, bus, device, status == 0, data, data_size, data_length);
        default: return bad_packet(p, "an unknown USBPcap control stage");
        }
    }

    bool add_usbmon(const packet& p, uint32_t header) {
        if (p.size < header) return bad_packet(p, "a usbmon packet is shorter than its header");
        // The fields follow the packet's byte order: the id at 0, the event type at 8, the
        // transfer type at 9, the device at 11, the bus at 12, the setup and data flags at 14 and
        // 15, the status at 28 and the lengths at 32 and 36.
        const uint64_t id = get64(p.data, p.big);
        const char type = static_cast<char>(p.data[8]);
        const uint8_t transfer_type = p.data[9];
        const int device = p.data[11], bus = get16(p.data + 12, p.big);
        const uint8_t setup_flag = p.data[14], data_flag = p.data[15];
        const auto status = static_cast<int32_t>(get32(p.data + 28, p.big));
        const uint32_t length = get32(p.data + 32, p.big);
        uint32_t captured = get32(p.data + 36, p.big);
        // 'S' is a submission, 'C' a completion and 'E' an error; any other byte refuses the
        // capture.
        if (type != 'S' && type != 'C' && type != 'E') return bad_packet(p, "an unknown usbmon event type");
        if (transfer_type != 2) return true;
        if (captured > p.size - header) captured = p.size - header;
        // A data flag that is not 0 means no bytes were captured, whatever the captured length
        // says.
        if (data_flag != 0) captured = 0;
        const uint8_t* data = p.data + header;
        if (type == 'S') {
            // A setup flag that is not 0 means the submission carries no setup bytes; the 8 setup
            // bytes are read from offset 40 of the header.
            if (setup_flag != 0) return true;
            return setup(p, id, bus, device, p.data + 40, data, captured < length ? captured : length);
        }
        // Only a 'C' completion with status 0 is a success; an 'E' event completes the transfer as
        // failed.
        return complete(p, id, bus, device, type == 'C' && status == 0, data, captured, length);
    }

    // Done transfers are passed over, so an id used again after its completion matches the new
    // transfer, not the old.
    transfer* find(uint64_t id, int bus, int device) {
        for (std::size_t i = 0; i < waiting_count_; ++i) {
            transfer& t = waiting_[(waiting_first_ + i) % kMostWaiting];
            if (!t.done && t.id == id && t.bus == bus && t.device == device) return &t;
        }
        return nullptr;
    }

    bool setup(const packet& p, uint64_t id, int bus, int device, const uint8_t* setup_bytes, const uint8_t* out,
               uint32_t out_size) {
        const uint8_t request_type = setup_bytes[0], request_code = setup_bytes[1];
        // The request type must be vendor and to the device once the direction bit is masked off;
        // bit 7 is the direction, set for a read.
        if ((request_type & 0x7F) != 0x40 || !is_board_request(request_code)) return true;
        // An earlier transfer with the same id that never completed is closed as done and keeps
        // its failed error.
        if (transfer* earlier = find(id, bus, device); earlier != nullptr) earlier->done = true;  // never answered
        if (waiting_count_ == kMostWaiting && !deliver_front(true)) return false;
        transfer& t = waiting_[(waiting_first_ + waiting_count_++) % kMostWaiting];
        // The slot may still hold a delivered transfer's pointer; delivery sets it to null, so
        // this frees nothing then.
        std::free(t.data);
        t = transfer{};
        t.id = id;
        t.bus = bus;
        t.device = device;
        t.e.kind = event_kind::request;
        t.e.code = wire::kVendorRequestCode;
        t.e.repeats = 1;
        t.e.where = p.frame;
        t.e.request_code = request_code;
        t.e.read = (request_type & 0x80) != 0;
        // The register is setup bytes 2 and 3 and the length bytes 6 and 7, both little-endian as
        // on the bus.
        t.e.number = get16(setup_bytes + 2, false);
        t.e.length = get16(setup_bytes + 6, false);
        t.e.returned = t.e.length;
        t.e.error = kGenericFailure;  // until its completion says otherwise
        // A write's bytes come with its setup, as many as the packet holds up to the length.
        if (!t.e.read) keep(t, out, out_size, out_size);
        return !failed_;
    }

    void keep(transfer& t, const uint8_t* bytes, uint32_t size, uint32_t moved) {
        // At most the length is kept; for a read, the count moved sets `returned` and the kept
        // bytes are cut to it: a read of 8 that moved 4 with 8 bytes captured keeps 4.
        uint32_t kept = size < t.e.length ? size : t.e.length;
        if (t.e.read) {
            // A read answered no more than the count its header gives, whatever bytes follow it.
            t.e.returned = moved < t.e.length ? moved : t.e.length;
            if (kept > t.e.returned) kept = t.e.returned;
        }
        // The buffer is made at the full length the first time any bytes come; if it cannot be,
        // the transfer shows no bytes.
        if (t.data == nullptr && t.e.length != 0) t.data = static_cast<uint8_t*>(std::malloc(t.e.length));
        if (t.data == nullptr) {
            t.e.shown = 0;
            return;
        }
        if (kept != 0) std::memcpy(t.data, bytes, kept);
        t.e.shown = kept;
    }

    bool complete(const packet& p, uint64_t id, int bus, int device, bool ok, const uint8_t* answer, uint32_t size,
                  uint32_t moved) {
        transfer* t = find(id, bus, device);
        // Its setup was not waiting: another request, another device's transfer, or a completion
        // whose submission is not in the capture.
        if (t == nullptr) return true;  // another device's, or a completion without its submission
        t->done = true;
        t->e.error = ok ? 0 : kGenericFailure;
        if (t->e.read) {
            // A failed read shows no answer and is taken as asking its whole length, like a failed
            // read in a trace.
            if (!ok) {
                t->e.shown = 0;
                t->e.returned = t->e.length;
            } else if (answer != nullptr) {
                keep(*t, answer, size, moved);
            }
        }
        (void)p;
        // Delivery runs from the front while the oldest is done, so a transfer completed behind
        // one still waiting stays until that one is done.
        while (waiting_count_ != 0 && waiting_[waiting_first_].done)
            if (!deliver_front(false)) return false;
        return true;
    }

    // Hands the oldest transfer to the recording; one never completed counts as failed.
    bool deliver_front(bool unanswered) {
        transfer& t = waiting_[waiting_first_];
        // Only when pushed out or at the end: a transfer never completed fails, and a read loses
        // whatever bytes it had.
        if (unanswered && !t.done) {
            t.e.error = kGenericFailure;
            t.e.shown = t.e.read ? 0 : t.e.shown;
        }
        // A failed read's bytes are dropped whatever was kept, so an answer never comes with a
        // failure.
        if (t.e.error != 0 && t.e.read) t.e.shown = 0;
        // The event goes through add(), so identical transfers in a row join into one run as in a
        // trace.
        const bool added = add(t.e, t.data, "frame", t.e.where);
        // The data is freed and the slot released whether the add succeeded or not.
        std::free(t.data);
        t.data = nullptr;
        waiting_first_ = (waiting_first_ + 1) % kMostWaiting;
        --waiting_count_;
        return added;
    }

    static constexpr std::size_t kKnownInterfaces = 256;
    bool big_ = false;
    uint32_t link_ = 0;
    // The link type of each of the section's first 256 interfaces, by interface number.
    uint32_t links_[kKnownInterfaces] = {};
    uint32_t other_link_ = 0;
    uint32_t interface_count_ = 0;
    bool usb_link_ = false;
    uint64_t frames_ = 0;
    transfer waiting_[kMostWaiting];
    std::size_t waiting_first_ = 0, waiting_count_ = 0;
};

struct memory_source {
    const uint8_t* data;
    std::size_t size;
    std::size_t at;
};

// Copies at most `size` bytes from where the source stands and moves on; 0 at the end, and it
// never fails.
int64_t read_memory(void* context, char* out, uint32_t size, char*, uint32_t) {
    auto* m = static_cast<memory_source*>(context);
    const std::size_t count = m->size - m->at < size ? m->size - m->at : size;
    if (count != 0) std::memcpy(out, m->data + m->at, count);
    m->at += count;
    return static_cast<int64_t>(count);
}

}  // namespace

// ---- The recording ----------------------------------------------------------------------------

recording::~recording() { clear(); }

// The members start empty, so the assignment's clear() frees nothing before the other's storage is
// taken.
recording::recording(recording&& other) noexcept { *this = static_cast<recording&&>(other); }

recording& recording::operator=(recording&& other) noexcept {
    // Moving into itself does nothing; otherwise the storage held so far is freed before the
    // other's is taken, and the other is left empty.
    if (this == &other) return *this;
    clear();
    events_ = other.events_;
    count_ = other.count_;
    capacity_ = other.capacity_;
    bytes_ = other.bytes_;
    byte_count_ = other.byte_count_;
    byte_capacity_ = other.byte_capacity_;
    capture_ = other.capture_;
    groups_end_ = other.groups_end_;
    other.events_ = nullptr;
    other.bytes_ = nullptr;
    other.count_ = other.capacity_ = other.byte_count_ = other.byte_capacity_ = other.groups_end_ = 0;
    return *this;
}

// capture_ is kept, which is why read_recording() sets it after clearing.
void recording::clear() {
    std::free(events_);
    std::free(bytes_);
    events_ = nullptr;
    bytes_ = nullptr;
    count_ = capacity_ = byte_count_ = byte_capacity_ = groups_end_ = 0;
}

bool recording::reserve(std::size_t events, std::size_t bytes) {
    // The limits are checked before anything is allocated, as subtractions from them that cannot
    // wrap since the counts never pass the limits.
    if (events > kMostEvents - count_ || bytes > kMostBytes - byte_count_) return false;
    if (count_ + events > capacity_) {
        // Events grow from 256 and bytes from 4096, doubling until the new ones fit: 256 events
        // held and 1 more asked makes room for 512.
        std::size_t grown = capacity_ == 0 ? 256 : capacity_ * 2;
        while (grown < count_ + events) grown *= 2;
        auto* larger = static_cast<event*>(std::realloc(events_, grown * sizeof(event)));
        if (larger == nullptr) return false;
        events_ = larger;
        capacity_ = grown;
    }
    if (byte_count_ + bytes > byte_capacity_) {
        std::size_t grown = byte_capacity_ == 0 ? 4096 : byte_capacity_ * 2;
        while (grown < byte_count_ + bytes) grown *= 2;
        auto* larger = static_cast<uint8_t*>(std::realloc(bytes_, grown));
        if (larger == nullptr) return false;
        bytes_ = larger;
        byte_capacity_ = grown;
    }
    return true;
}

bool recording::add(const event& e, const uint8_t* data) {
    const uint32_t shown = data == nullptr ? 0 : e.shown;
    // Only a request past the last group may join the event before it, so a group's last event is
    // never made longer by an event after the group.
    if (count_ > groups_end_ && e.kind == event_kind::request) {
        event& last = events_[count_ - 1];
        event taken = e;
        taken.shown = shown;
        // The sum of the counts is guarded; a run that would pass UINT64_MAX starts a new event
        // instead.
        if (same_operation(last, bytes_ + last.data_at, taken, data) && last.repeats <= UINT64_MAX - e.repeats) {
            last.repeats += e.repeats;
            return true;
        }
    }
    if (!reserve(1, shown)) return false;
    event& added = events_[count_++];
    added = e;
    added.shown = shown;
    // The bytes are appended after those of every earlier event; data_at is their offset, within
    // 32 bits as the bytes stay under kMostBytes.
    added.data_at = static_cast<uint32_t>(byte_count_);
    if (shown != 0) std::memcpy(bytes_ + byte_count_, data, shown);
    byte_count_ += shown;
    return true;
}

bool recording::add_group(uint64_t rounds, const event* body, uint32_t count, const uint8_t* bytes, uint64_t where) {
    // Only when the recording ends with a group may a new one join it; `count_ > count` keeps the
    // head's index in range: with count 2 and count_ 10 the head is at 7 and its events at 8 and
    // 9.
    if (groups_end_ == count_ && count_ > count) {
        // The group just before: the same events make it longer.
        event& head = events_[count_ - count - 1];
        bool same = head.kind == event_kind::group && head.length == count && head.repeats <= UINT64_MAX - rounds;
        for (uint32_t i = 0; same && i < count; ++i) {
            const event& had = events_[count_ - count + i];
            // Each event must match with the same run count too, or the rounds would not stand for
            // the same calls.
            same = had.repeats == body[i].repeats &&
                   same_operation(had, bytes_ + had.data_at, body[i], bytes + body[i].data_at);
        }
        if (same) {
            head.repeats += rounds;
            return true;
        }
    }
    std::size_t shown = 0;
    for (uint32_t i = 0; i < count; ++i) shown += body[i].shown;
    // The head and the events, and all the events' bytes, are reserved at once, so a failure
    // leaves the recording as it was.
    if (!reserve(std::size_t{1} + count, shown)) return false;
    event& head = events_[count_++];
    head = event{};
    head.kind = event_kind::group;
    head.repeats = rounds;
    head.length = count;
    head.where = where;
    for (uint32_t i = 0; i < count; ++i) {
        event& added = events_[count_++];
        added = body[i];
        added.data_at = static_cast<uint32_t>(byte_count_);
        if (added.shown != 0) std::memcpy(bytes_ + byte_count_, bytes + body[i].data_at, added.shown);
        byte_count_ += added.shown;
    }
    // Past this group's events, so add() extends none of its runs.
    groups_end_ = count_;
    return true;
}

// ---- Reading ------------------------------------------------------------------------------------

bool read_recording(byte_source source, uint32_t session, recording& out, problem_sink sink, void* context) {
    // The recording is emptied first, so `out` never keeps an earlier file's events whatever
    // happens.
    out.clear();
    out.set_capture(false);
    window in(source);
    // Without the window's buffer nothing can be read; the sink is told directly, as no reader
    // exists yet.
    if (!in.usable()) {
        sink(context, "no memory is left to read the file");
        return false;
    }
    const std::size_t have = in.fill(4);
    if (in.failed()) {
        char message[200];
        std::snprintf(message, sizeof message, "the file cannot be read: %s", in.reason());
        sink(context, message);
        return false;
    }
    const auto* head = reinterpret_cast<const uint8_t*>(in.view().data());
    bool capture = false;
    if (have >= 4) {
        const uint32_t le = get32(head, false), be = get32(head, true);
        // A file is a capture when its first word is the pcapng section type or a pcap magic in
        // either order; anything else, a file shorter than 4 bytes included, is read as a trace.
        capture = le == kPcapngSection || le == kPcapMicro || le == kPcapNano || be == kPcapMicro || be == kPcapNano;
    }
    bool ok = false;
    if (capture) {
        // The readers are made in C heap memory with placement new and destroyed by hand, keeping
        // to the C heap as the rest of the board does.
        auto* reader = static_cast<capture_reader*>(std::malloc(sizeof(capture_reader)));
        if (reader != nullptr) {
            new (reader) capture_reader(in, out, sink, context);
            ok = reader->read();
            reader->~capture_reader();
            std::free(reader);
        } else {
            sink(context, "no memory is left to read the capture");
        }
    } else {
        // The reader holds a line's bytes: on the heap, not the caller's stack.
        auto* reader = static_cast<trace_reader*>(std::malloc(sizeof(trace_reader)));
        if (reader != nullptr) {
            new (reader) trace_reader(in, out, session, sink, context);
            ok = reader->read();
            reader->~trace_reader();
            std::free(reader);
        } else {
            sink(context, "no memory is left to read the trace");
        }
    }
    // On a failed read the partial recording is thrown away, so `out` is either complete or empty.
    if (!ok) out.clear();
    return ok;
}

bool read_recording(const uint8_t* data, std::size_t size, uint32_t session, recording& out, problem_sink sink,
                    void* context) {
    // The memory source reads from the start and never fails, so only the formats' problems can be
    // told.
    memory_source memory{data, size, 0};
    return read_recording(byte_source{read_memory, &memory}, session, out, sink, context);
}

}  // namespace boardsim::replay
