// The simulator's setting file: "name = value" lines, read once, at the library's first call. The
// file comes from outside, so every line is checked and every problem is reported with its line
// number; a file with any problem changes nothing.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "board_model.h"
#include "number_text.h"
#include "platform.h"

namespace boardsim {
namespace {

using std::string_view;

// Stripped once, in line_reader's constructor and only at the very start of the text, so that the
// first name of a file saved with this mark still compares equal to a known setting.
constexpr string_view kByteOrderMark = "\xEF\xBB\xBF";

// Parts of a view that never throw: a position past the end gives an empty view. (The standard
// substr throws there, and this file is built without exceptions.)
string_view part(string_view text, std::size_t at, std::size_t count = string_view::npos) {
    // A position equal to the size passes this test and gives an empty view at the end; a count of
    // npos, or any count past the end, is cut down by min to what remains.
    if (at > text.size()) return {};
    return string_view(text.data() + at, std::min(count, text.size() - at));
}

// A text shorter than the prefix gives a shorter view here, which cannot compare equal, so no
// length check is needed first.
bool starts_with(string_view text, string_view prefix) { return part(text, 0, prefix.size()) == prefix; }

// Strips blanks, tabs and carriage returns from both ends; the '\r' left by a CRLF line ending
// goes here. A line of only such bytes becomes empty and is then skipped.
string_view trim(string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    // A non-blank byte exists here, so last is at least first and the length is at least 1.
    return part(text, first, last - first + 1);
}

// Callers treat a negative result as "not a hex digit".
int hex_digit(char c) { return boardlink::digit_value(c, 16); }

// Where a line's comment begins: at a '#' that starts the line or follows a blank or a tab. A '#'
// inside a word belongs to it (a path such as run#2.txt), so that no value is ever cut short in
// silence: a number with one glued to it is no number, and is refused as such.
std::size_t comment_start(string_view line) {
    // Each '#' is tried in turn. For "x = run#2 # note" the first '#' follows 'n' and is skipped,
    // and the second follows a blank, so the line is cut to "x = run#2 ".
    for (std::size_t at = line.find('#'); at != string_view::npos; at = line.find('#', at + 1))
        if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') return at;
    return string_view::npos;
}

// Hex bytes separated by blanks, "04 00", stored under `key`.
constexpr std::size_t kMostRegisterBytes = 0xFFFF;

// Calls `each` on every run of bytes between blanks and tabs, so "04  00" gives "04" and "00". It
// returns false as soon as `each` does, and true otherwise, including for a text with no words.
template <typename Each>
bool for_each_word(string_view text, Each each) {
    for (std::size_t at = 0; at < text.size();) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        if (at >= text.size()) break;
        // With no blank after the word, npos makes the word run to the end of the text.
        const std::size_t end = text.find_first_of(" \t", at);
        const string_view word = part(text, at, end == string_view::npos ? string_view::npos : end - at);
        if (!each(word)) return false;
        at += word.size();
    }
    return true;
}

// Works in two passes: the first checks and counts every word, and the second fills a buffer of
// exactly that size. For "04 0A" that is a count of 2 and the bytes 4 and 10. It refuses an empty
// value, any word that is not exactly two hex digits (such as "4" or "0x04"), more than 0xFFFF
// words, a failed allocation, and a refusal from the store.
bool parse_bytes(string_view text, byte_store& store, uint32_t key) {
    std::size_t count = 0;
    const bool all_bytes = for_each_word(text, [&](string_view word) {
        ++count;
        return word.size() == 2 && hex_digit(word[0]) >= 0 && hex_digit(word[1]) >= 0;
    });
    byte_buffer content;
    if (!all_bytes || count == 0 || count > kMostRegisterBytes || !content.assign(nullptr, count)) return false;
    uint8_t* next = content.data();
    // Every word has already passed the check, so this pass needs no checks of its own and its
    // result is ignored.
    for_each_word(text, [&](string_view word) {
        *next++ = static_cast<uint8_t>(hex_digit(word[0]) * 16 + hex_digit(word[1]));
        return true;
    });
    return store.put(key, content.view());
}

// Quotes text from the file in a message: at most 60 bytes, control bytes shown as '?'.
struct quoted {
    // Room for 60 quoted bytes and the terminating NUL.
    char text[64];
    explicit quoted(string_view from) {
        std::size_t n = 0;
        for (; n < from.size() && n < 60; ++n) {
            const auto c = static_cast<unsigned char>(from[n]);
            text[n] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
        }
        // A longer text keeps its first 57 bytes followed by "...". For a 100-byte value the quote
        // is 57 bytes and three dots.
        if (from.size() > 60) {
            text[n - 3] = text[n - 2] = text[n - 1] = '.';
        }
        text[n] = '\0';
    }
};

// Takes the text line by line, sets each recognised setting in result_, and sends every problem to
// sink_ with the current line number. Reading goes on after a problem, so that all of a file's
// mistakes are reported in one pass; failed_ then makes read_all return false.
class line_reader {
public:
    line_reader(string_view text, sim_settings& result, settings_error_sink sink, void* context)
        : result_(result), sink_(sink), context_(context) {
        if (starts_with(text, kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
        text_ = text;
    }

    bool read_all() {
        // The last line needs no '\n': when no '\n' is found, the whole remainder is that line and
        // it is consumed.
        while (!text_.empty()) {
            const std::size_t end = text_.find('\n');
            string_view line = part(text_, 0, end);
            text_.remove_prefix(end == string_view::npos ? text_.size() : end + 1);
            ++number_;
            // The comment is cut off before trimming, so "x = 1   # note" leaves "x = 1" once
            // trimmed.
            if (const auto hash = comment_start(line); hash != string_view::npos) line = part(line, 0, hash);
            read_line(trim(line));
        }
        // Checked after the last line, because 'vanish_after_ms' and 'return_after_ms' may come in
        // either order.
        check_fault_times();
        return !failed_;
    }

private:
    // Every format takes exactly two %s, both filled with quoted text. Callers with fewer pad the
    // format with "%s", which an empty view fills with nothing. Text from the file is only ever an
    // argument, never part of the format.
    void problem(const char* format, string_view first = {}, string_view second = {}) {
        char message[256];
        std::snprintf(message, sizeof message, format, quoted(first).text, quoted(second).text);
        sink_(context_, number_, message);
        failed_ = true;
    }

    void read_line(string_view line) {
        if (line.empty()) return;
        if (line.find('\0') != string_view::npos) return problem("a NUL byte is not text%s%s");
        // The first '=' splits the line, so any later '=' stays in the value.
        const auto equals = line.find('=');
        if (equals == string_view::npos) return problem("expected 'name = value', found '%s'%s", line);
        name_ = trim(part(line, 0, equals));
        value_ = trim(part(line, equals + 1));
        model_settings& model = result_.model;

        if (name_ == "machine_mode") byte_setting(model.machine_mode);
        else if (name_ == "key_state") byte_setting(model.key_state);
        else if (name_ == "printer_ready") byte_setting(model.printer_ready);
        else if (name_ == "sensors") byte_setting(model.sensors);
        else if (name_ == "signals") byte_setting(model.signals);
        else if (name_ == "temperature") signed_setting(model.temperature);
        else if (name_ == "pressure") signed_setting(model.pressure);
        else if (name_ == "fifo_prepare_ms") count_setting(model.fifo_prepare_ms, 0, 3'600'000);
        else if (name_ == "cleaning_ms") count_setting(model.cleaning_ms, 0, 3'600'000);
        else if (name_ == "speed_down_ms") count_setting(model.speed_down_ms, 0, 3'600'000);
        else if (name_ == "steps_per_speed_second") count_setting(model.steps_per_speed_second, 1, 100'000'000);
        else if (name_ == "pulses_per_step") count_setting(model.pulses_per_step, 1, 1000);
        else if (name_ == "request_us") {
            // Parsed into a local and copied into result_ only when it is valid.
            uint32_t us = 0;
            if (count_setting(us, 0, 1'000'000)) result_.request_us = us;
        } else if (name_ == "buffer_bytes") {
            uint32_t bytes = 0;
            if (count_setting(bytes, 1, 1u << 30)) result_.buffer_bytes = bytes;
        } else if (name_ == "clock") {
            if (value_ == "real") result_.real_clock = true;
            else if (value_ == "virtual") result_.real_clock = false;
            else problem("'clock' must be 'real' or 'virtual', found '%s'%s", value_);
            // Set even for a refused value; set_up_replay keeps the file's clock only when this is
            // set.
            result_.clock_given = true;
        } else if (name_ == "present") {
            if (value_ == "yes") result_.board_present = true;
            else if (value_ == "no") result_.board_present = false;
            else problem("'present' must be 'yes' or 'no', found '%s'%s", value_);
        } else if (name_ == "trace" || name_ == "replay") {
            byte_buffer& path = name_ == "trace" ? result_.trace_path : result_.replay_path;
            if (value_.empty()) problem("'%s' needs a file path%s", name_);
            else if (value_.size() > boardlink::platform::longest_path()) path_too_long();
            else if (!path.assign(nullptr, value_.size() + 1)) problem("no memory is left for the %s path%s", name_);
            else std::memcpy(path.data(), value_.data(), value_.size());
        } else if (name_ == "fail_request") {
            fail_requests();
        } else if (name_ == "fail_register") {
            fail_register();
        } else if (name_ == "fail_error") {
            // A value of 0 is refused because the range starts at 1.
            count_setting(result_.faults.fail_error, 1, 0xFFFFFFFF);
        } else if (name_ == "fail_after_ms") {
            // Each "after" flag is raised only when its time parsed, so a refused time leaves the
            // fault off.
            if (count_setting(result_.faults.fail_after_ms, 0, kLongestMs)) result_.faults.fail_after = true;
        } else if (name_ == "vanish_after_ms") {
            if (count_setting(result_.faults.vanish_after_ms, 0, kLongestMs)) result_.faults.vanish = true;
        } else if (name_ == "return_after_ms") {
            if (count_setting(result_.faults.return_after_ms, 0, kLongestMs)) result_.faults.comes_back = true;
            // Remembered even when the time was refused, so that check_fault_times reports its
            // finding on this line.
            return_line_ = number_;
        } else if (name_ == "fifo_never_prepares") {
            yes_no(model.fifo_never_prepares);
        } else if (name_ == "check_host") {
            yes_no(result_.faults.check_host);
        } else if (starts_with(name_, "at_ms") && name_.size() > 5 && (name_[5] == ' ' || name_[5] == '\t')) {
            timed_change_line(trim(part(name_, 5)));
        } else if (starts_with(name_, "register") && name_.size() > 8 && (name_[8] == ' ' || name_[8] == '\t')) {
            const string_view reg = trim(part(name_, 8));
            // "register 0x0A = 04 00" stores the bytes 4 and 0 under register 10. The number must
            // lie from 0 to 0xFFFF.
            const std::optional<uint64_t> n = boardlink::parse_unsigned(reg, 0xFFFF);
            if (!n) problem("'register' needs a register number, found '%s'%s", reg);
            else if (!parse_bytes(value_, model.registers, static_cast<uint32_t>(*n)))
                problem("register %s needs hex bytes such as '04 00', found '%s'", reg, value_);
        } else {
            problem("unknown setting '%s'%s", name_);
        }
    }

    // The longest time a fault setting takes: a day.
    static constexpr uint64_t kLongestMs = 86'400'000;
    // A file lists at most this many requests, registers or timed changes that fail or change.
    static constexpr std::size_t kMostListed = 10'000;

    void yes_no(bool& field) {
        if (value_ == "yes") field = true;
        else if (value_ == "no") field = false;
        else problem("'%s' must be 'yes' or 'no', found '%s'", name_, value_);
    }

    // Appends one item to a fault or change list. The cap of kMostListed counts entries across the
    // whole file, not per line. It returns false, after reporting, when the cap is reached or the
    // push fails.
    template <typename T>
    bool listed(plain_list<T>& list, const T& item) {
        if (list.size() >= kMostListed) {
            problem("'%s': a file lists at most 10000 of these%s", name_);
            return false;
        }
        if (!list.push(item)) {
            problem("no memory is left for '%s'%s", name_);
            return false;
        }
        return true;
    }

    // "fail_request = 5" or "fail_request = 5, 9 12": request numbers from 1, by commas or blanks.
    void fail_requests() {
        std::size_t count = 0;
        bool ok = true;
        string_view rest = value_;
        while (ok) {
            rest = trim(rest);
            if (rest.empty()) break;
            std::size_t end = rest.find_first_of(", \t");
            const string_view word = part(rest, 0, end);
            const std::optional<uint64_t> n = boardlink::parse_unsigned(word, 0xFFFFFFFF);
            if (!n || *n == 0) {
                problem("'fail_request' takes request numbers from 1 to 4294967295, by commas, found '%s'%s", word);
                return;
            }
            // A false result from listed has already been reported; it stops the loop, and the
            // count check below is skipped.
            ok = listed(result_.faults.fail_requests, static_cast<uint32_t>(*n));
            ++count;
            // Moves past the word, so the separator (blank or comma) comes next.
            rest = part(rest, end == string_view::npos ? rest.size() : end);
            rest = trim(rest);
            if (!rest.empty() && rest[0] == ',') {
                rest.remove_prefix(1);
                // "5," is refused, while "5, 9" continues with "9".
                if (trim(rest).empty()) {
                    problem("'fail_request' ends in a comma%s%s");
                    return;
                }
            }
        }
        // Reached with a count of 0 only when the value is empty or all blanks.
        if (ok && count == 0) problem("'fail_request' needs a request number%s%s");
    }

    // "fail_register = 0x0A" (every request to it), or "fail_register = 0x0A from 3" (the third and later).
    void fail_register() {
        const auto blank = value_.find_first_of(" \t");
        const string_view number = part(value_, 0, blank);
        const string_view rest = trim(part(value_, blank == string_view::npos ? value_.size() : blank));
        const std::optional<uint64_t> n = boardlink::parse_unsigned(number, 0xFFFF);
        // `from` starts at 1, meaning the first request and all later ones, for the plain "NUMBER"
        // form.
        register_fault fault{0, 1};
        if (!n) return problem("'fail_register' needs a register number from 0 to 0xFFFF, found '%s'%s", number);
        fault.number = static_cast<uint16_t>(*n);
        if (!rest.empty()) {
            // "from" must be followed by a blank and then a count of at least 1. "0x0A 3", "0x0A
            // from" and "0x0A from 0" are all refused.
            const bool from = starts_with(rest, "from") && rest.size() > 4 && (rest[4] == ' ' || rest[4] == '\t');
            const string_view k = from ? trim(part(rest, 4)) : rest;
            const std::optional<uint64_t> first = boardlink::parse_unsigned(k, 0xFFFFFFFF);
            if (!from || !first || *first == 0)
                return problem("'fail_register' takes 'NUMBER' or 'NUMBER from K' (K from 1), found '%s'%s", value_);
            fault.from = static_cast<uint32_t>(*first);
        }
        listed(result_.faults.fail_registers, fault);
    }

    // "at_ms 500 sensors = 0x81", "at_ms 500 signals = 0x10", "at_ms 500 temperature = 70" (every
    // head) or "at_ms 500 temperature 3 = 70" (head 3 of 1 to 24).
    void timed_change_line(string_view what) {
        // Splits what follows at_ms into a time, a kind and an optional head. "500 temperature 3"
        // with the value "70" gives time 500, kind "temperature" and head 3.
        const auto blank = what.find_first_of(" \t");
        const string_view time = part(what, 0, blank);
        what = trim(part(what, blank == string_view::npos ? what.size() : blank));
        const std::optional<uint64_t> at = boardlink::parse_unsigned(time, kLongestMs);
        if (!at) return problem("'at_ms' needs a time from 0 to 86400000 ms, found '%s'%s", time);
        // Head 0 is the default and stands for every head. The kind given here is replaced by the
        // branch below.
        timed_change change{*at, timed_change::sensors, 0, 0};
        const auto second_blank = what.find_first_of(" \t");
        const string_view kind = part(what, 0, second_blank);
        const string_view head = trim(part(what, second_blank == string_view::npos ? what.size() : second_blank));
        // sensors and signals take no head: "sensors 2" reaches the final branch and is refused.
        if ((kind == "sensors" || kind == "signals") && head.empty()) {
            const std::optional<uint64_t> n = boardlink::parse_unsigned(value_, 0xFF);
            if (!n) return problem("'at_ms ... %s' must be a byte (0 to 255 or 0x00 to 0xFF), found '%s'", kind, value_);
            change.what = kind == "sensors" ? timed_change::sensors : timed_change::signals;
            change.value = static_cast<int32_t>(*n);
        } else if (kind == "temperature") {
            if (!head.empty()) {
                const std::optional<uint64_t> h = boardlink::parse_unsigned(head, 24);
                if (!h || *h == 0) return problem("'at_ms ... temperature' takes a head from 1 to 24, found '%s'%s", head);
                change.head = static_cast<uint8_t>(*h);
            }
            const std::optional<int64_t> n = boardlink::parse_signed(value_, -1'000'000, 1'000'000);
            if (!n) return problem("'at_ms ... temperature' must be a whole number from -1000000 to 1000000, found '%s'%s", value_);
            change.what = timed_change::temperature;
            change.value = static_cast<int32_t>(*n);
        } else {
            return problem("'at_ms' changes 'sensors', 'signals' or 'temperature [HEAD]', found '%s'%s", what);
        }
        listed(result_.model.changes, change);
    }

    // The board comes back only after it has vanished.
    void check_fault_times() {
        const fault_settings& faults = result_.faults;
        if (!faults.comes_back) return;
        // Reported on the line of 'return_after_ms', not on the file's last line.
        number_ = return_line_;
        if (!faults.vanish) problem("'return_after_ms' needs a 'vanish_after_ms' before it%s%s");
        else if (faults.return_after_ms <= faults.vanish_after_ms)
            problem("'return_after_ms' must be later than 'vanish_after_ms' (both count from the board's start)%s%s");
    }

    // Has its own message because it prints a length and a limit as numbers, which problem()'s
    // two-string format cannot carry.
    void path_too_long() {
        char message[160];
        std::snprintf(message, sizeof message, "the %s path is %zu bytes long; this system's file calls take at most %u",
                      name_ == "trace" ? "trace" : "replay", value_.size(), boardlink::platform::longest_path());
        sink_(context_, number_, message);
        failed_ = true;
    }

    void byte_setting(uint8_t& field) {
        if (const std::optional<uint64_t> n = boardlink::parse_unsigned(value_, 0xFF)) field = static_cast<uint8_t>(*n);
        else problem("'%s' must be a byte (0 to 255 or 0x00 to 0xFF), found '%s'", name_, value_);
    }

    void signed_setting(int32_t& field) {
        if (const std::optional<int64_t> n = boardlink::parse_signed(value_, -1'000'000, 1'000'000))
            field = static_cast<int32_t>(*n);
        else
            problem("'%s' must be a whole number from -1000000 to 1000000, found '%s'", name_, value_);
    }

    // Parses an unsigned value from least to most; parse_unsigned enforces the upper bound and
    // this function checks the lower. On failure it builds the format with the range already in
    // it, doubling '%' so that the two %s survive. For least 1 and most 1000 the format is "'%s'
    // must be a whole number from 1 to 1000, found '%s'".
    bool count_setting(uint32_t& field, uint64_t least, uint64_t most) {
        const std::optional<uint64_t> n = boardlink::parse_unsigned(value_, most);
        if (n && *n >= least) {
            field = static_cast<uint32_t>(*n);
            return true;
        }
        char range[64];
        std::snprintf(range, sizeof range, "%llu to %llu", static_cast<unsigned long long>(least),
                      static_cast<unsigned long long>(most));
        char format[128];
        std::snprintf(format, sizeof format, "'%%s' must be a whole number from %s, found '%%s'", range);
        problem(format, name_, value_);
        return false;
    }

    // The part of the text not yet read; it shrinks by one line per pass of read_all.
    string_view text_;
    sim_settings& result_;
    settings_error_sink sink_;
    void* context_;
    // The number of the line being read, counted from 1; problem() and path_too_long report with
    // it.
    unsigned number_ = 0;
    unsigned return_line_ = 0;
    bool failed_ = false;
    // Views into the current line, valid only while that line is being handled.
    string_view name_, value_;
};

}  // namespace

// Everything is read into a fresh sim_settings, and `out` is replaced only when read_all reports
// no problem; otherwise `out` keeps what it held.
bool parse_settings(string_view text, sim_settings& out, settings_error_sink sink, void* context) {
    sim_settings result;
    if (!line_reader(text, result, sink, context).read_all()) return false;
    out = std::move(result);
    return true;
}

}  // namespace boardsim
