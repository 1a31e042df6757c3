// The reader of the library's trace file (boardlink/src/trace.h), a line at a time. It takes any
// file a real run leaves: the header comments, lines of several processes and threads interleaved,
// calls written early with "..." whose driver lines come in several pieces and end with a return
// line, repeat counts, lists of bytes cut after 512, short reads, CRLF line ends from an editor,
// a file whose head was cut off, lines torn by a full disk. It accepts only lines of the trace's
// own grammar: anything else is an error with its line number, and no record follows an error.
//
// A call is handed over with the driver lines written directly under it, once the next line
// shows they have ended; its thread's later driver lines and its return line come as records of
// their own that name it. What the reader keeps between lines is bounded: the call being
// gathered (at most kMostNestedRequests requests), each thread's last call (the least recently
// used forgotten past kMostOpenCalls), and one failed line it has not yet judged.
#include <list>
#include <map>
#include <set>

#include "common.h"
#include "exports.h"
#include "number_text.h"
#include "parsers.h"
#include "tracekit.h"
#include "wire.h"

namespace tracekit::detail {
namespace {


constexpr std::size_t kMostErrors = 20;
constexpr std::size_t kLongestLine = 64 * 1024;  // a driver line with 512 bytes is under 1.7 KB
// A thread's last call stays open for its driver lines until the thread's next call; a file of
// more threads than this (or of longer export names) forgets the least recently used.
constexpr std::size_t kMostOpenCalls = 4096;
constexpr std::size_t kMostOpenCallBytes = 16u << 20;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exactly `digits` hex digits.
std::optional<uint32_t> fixed_hex(std::string_view text, std::size_t digits) {
    if (text.size() != digits) return std::nullopt;
    const std::optional<uint64_t> value = boardlink::digits_value(text, 16, UINT32_MAX);
    if (!value) return std::nullopt;
    return static_cast<uint32_t>(*value);
}

// Decimal digits only (leading zeros are still decimal), no larger than `most`; no field of a
// trace holds more than 20 digits.
std::optional<uint64_t> decimal(std::string_view text, uint64_t most) {
    if (text.size() > 20) return std::nullopt;
    return boardlink::parse_unsigned(text, most, boardlink::number_forms::decimal);
}

// The same with an optional minus sign, within [least, most].
std::optional<int64_t> signed_decimal(std::string_view text, int64_t least, int64_t most) {
    if (text.size() - (text.substr(0, 1) == "-" ? 1 : 0) > 20) return std::nullopt;
    return boardlink::parse_signed(text, least, most, boardlink::number_forms::decimal);
}

// "0x1000": an address or handle as the trace writes it.
bool is_address(std::string_view text) {
    if (text.size() < 3 || text.size() > 18 || text[0] != '0' || text[1] != 'x') return false;
    for (const char c : text.substr(2))
        if (boardlink::digit_value(c, 16) < 0) return false;
    return true;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(separator, from);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(from));
            return parts;
        }
        parts.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
}

// "2026-12-15T05:11:59.123456Z"
std::optional<int64_t> parse_time(std::string_view text) {
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.ddddddZ";
    if (text.size() != kShape.size()) return std::nullopt;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        if (kShape[i] == 'd' ? !is_digit(text[i]) : text[i] != kShape[i]) return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t count) {
        return static_cast<int>(*decimal(text.substr(at, count), 999999));
    };
    return detail::civil_to_us(number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2),
                               number(17, 2), number(20, 6));
}

bool is_thread(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return false;
    return decimal(text.substr(0, slash), UINT32_MAX) && decimal(text.substr(slash + 1), UINT64_MAX);
}

bool is_identifier(std::string_view text) {
    if (text.empty() || is_digit(text[0])) return false;
    for (const char c : text)
        if (!(is_digit(c) || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

// A float argument: "4 (0x40800000)", "3.0000002 (0x40400001)", "nan (0x7FC00000)", "-huge (...)".
bool is_real(std::string_view text) {
    const auto open = text.find(" (0x");
    if (open == std::string_view::npos || text.size() != open + 13 || text.back() != ')') return false;
    if (!fixed_hex(text.substr(open + 4, 8), 8)) return false;
    std::string_view number = text.substr(0, open);
    if (number == "nan" || number == "huge" || number == "-huge") return true;
    if (!number.empty() && number[0] == '-') number.remove_prefix(1);
    const auto point = number.find('.');
    if (point == std::string_view::npos) return decimal(number, UINT64_MAX).has_value();
    const std::string_view places = number.substr(point + 1);
    return decimal(number.substr(0, point), UINT64_MAX) && !places.empty() && places.size() <= 7 &&
           decimal(places, UINT64_MAX);
}

// "[1 2 -3]" with exactly `count` ints.
bool is_int_list(std::string_view text, unsigned count) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
    const std::string_view inside = text.substr(1, text.size() - 2);
    if (count == 0) return inside.empty();
    const auto values = split(inside, " ");
    if (values.size() != count) return false;
    for (const auto value : values)
        if (!signed_decimal(value, INT32_MIN, INT32_MAX)) return false;
    return true;
}

// Checks one argument against its shape letter (export_list.h); empty when it fits.
std::string argument_problem(char kind, unsigned count, std::string_view text) {
    const auto fits = [&]() -> bool {
        switch (kind) {
        case 's':  // "-": the call did not read the slot
        case 'o':  // "-": the call did not complete, so the output was not written
        case 'b':
        case 'r':
            if (text == "-") return true;
            [[fallthrough]];
        case 'a':
            if (text == "null") return true;
            break;
        default:
            break;
        }
        switch (kind) {
        case 's':
        case 'p': return is_address(text);
        case 'i': return signed_decimal(text, INT32_MIN, INT32_MAX).has_value();
        case 'u': return decimal(text, UINT32_MAX).has_value();
        case 'f': return is_real(text);
        case 'o': return text.substr(0, 2) == "->" && signed_decimal(text.substr(2), INT32_MIN, INT32_MAX);
        case 'b': return text.substr(0, 4) == "->0x" && fixed_hex(text.substr(4), 2);
        case 'a': return is_int_list(text, count);
        case 'r': return text.substr(0, 2) == "->" && is_int_list(text.substr(2), count);
        default: return false;
        }
    };
    if (fits()) return {};
    static const std::map<char, std::string> kWhat = {
        {'s', "a slot (null, a handle such as 0x1000, or - when not read)"},
        {'p', "an address such as 0x1000"},
        {'i', "an int"},
        {'u', "an unsigned int"},
        {'f', "a float with its bits, such as 4 (0x40800000)"},
        {'o', "null, - or ->int"},
        {'b', "null, - or ->0xNN"},
        {'a', "null or a list of ints in brackets"},
        {'r', "null, - or ->[list of ints]"},
    };
    const auto what = kWhat.find(kind);
    std::string expected = what == kWhat.end() ? "an argument" : what->second;
    if ((kind == 'a' || kind == 'r')) expected += " (" + std::to_string(count) + " of them)";
    return "expected " + expected + ", found '" + detail::shown(text) + "'";
}

struct shape_letter {
    char kind;
    unsigned count;
};

std::vector<shape_letter> shape_letters(std::string_view shape) {
    std::vector<shape_letter> letters;
    for (std::size_t i = 0; i < shape.size();) {
        if (shape[i] == ' ') {
            ++i;
            continue;
        }
        shape_letter letter{shape[i++], 0};
        while (i < shape.size() && is_digit(shape[i])) letter.count = letter.count * 10 + static_cast<unsigned>(shape[i++] - '0');
        letters.push_back(letter);
    }
    return letters;
}

// The process of "process/thread".
std::string_view process_of(std::string_view thread) { return thread.substr(0, thread.find('/')); }

// Where, after the first column, a line holds the start of a whole trace line (a time, a tab,
// process/thread, a tab): the rest of a line glued onto a torn one. npos when it holds none.
std::size_t glued_line_start(std::string_view text) {
    constexpr std::size_t kTime = 27;  // 2026-12-15T05:11:59.123456Z
    for (std::size_t z = text.find("Z\t", kTime); z != std::string_view::npos; z = text.find("Z\t", z + 1)) {
        const std::size_t at = z + 1 - kTime;
        if (!parse_time(text.substr(at, kTime))) continue;
        const std::size_t tab = text.find('\t', z + 2);
        if (tab != std::string_view::npos && is_thread(text.substr(z + 2, tab - z - 2))) return at;
    }
    return std::string_view::npos;
}

bool is_load_line(std::string_view text) {
    const auto fields = split(text, "\t");
    return fields.size() >= 3 && parse_time(fields[0]) && is_thread(fields[1]) && fields[2] == "load";
}

// A further field of format 2, "name=value" (a name of letters, digits, '_', '-' and '.'): a later
// library's addition, which this reader skips.
bool is_extra(std::string_view field) {
    const auto equals = field.find('=');
    if (equals == 0 || equals == std::string_view::npos) return false;
    for (const char c : field.substr(0, equals))
        if (!(is_digit(c) || c == '_' || c == '-' || c == '.' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

// The fields after a call or return line's slot: the duration ("20000311us"), then, after a result
// of 0, the failure reason, then further fields of the form name=value. Format 1 has none of them.
// Sets the call's duration and reason; says why the fields do not fit, and then sets nothing.
std::string read_outcome(const std::vector<std::string_view>& fields, std::size_t from, std::string_view result,
                         call& c) {
    std::size_t i = from;
    std::optional<int64_t> duration;
    std::string failure;
    std::optional<uint32_t> system_error;
    if (i < fields.size() && !is_extra(fields[i])) {
        const std::string_view d = fields[i++];
        if (result == "...") return "a call written early ('...') shows no duration; its return line does, found '" + shown(d) + "'";
        const auto value = d.size() > 2 && d.substr(d.size() - 2) == "us"
                               ? decimal(d.substr(0, d.size() - 2), static_cast<uint64_t>(INT64_MAX))
                               : std::nullopt;
        if (!value) return "expected the call's duration in microseconds such as 20000311us, found '" + shown(d) + "'";
        duration = static_cast<int64_t>(*value);
        if (i < fields.size() && !is_extra(fields[i])) {
            const std::string_view reason = fields[i++];
            if (result != "0" && result != "0x0")
                return "a failure reason follows only a result of 0; found '" + shown(reason) + "' after " + shown(result);
            static constexpr std::string_view kRefused = "driver-refused ";
            if (reason.substr(0, kRefused.size()) == kRefused) {
                const auto code = decimal(reason.substr(kRefused.size()), UINT32_MAX);
                if (!code) return "expected 'driver-refused <system error code>', found '" + shown(reason) + "'";
                failure = "driver-refused";
                system_error = static_cast<uint32_t>(*code);
            } else {
                for (const char* known : kFailureReasons)
                    if (reason == known && reason != "driver-refused") failure = known;
                if (failure.empty()) {
                    std::string names;
                    for (const char* known : kFailureReasons)
                        names += std::string(names.empty() ? "" : ", ") + known + (std::string_view(known) == "driver-refused" ? " <code>" : "");
                    return "unknown failure reason '" + shown(reason) + "' (expected one of " + names + ")";
                }
            }
        }
    }
    for (; i < fields.size(); ++i)
        if (!is_extra(fields[i]))
            return "expected a further field of the form name=value, found '" + shown(fields[i]) + "'";
    c.duration_us = duration;
    c.failure = std::move(failure);
    c.system_error = system_error;
    return {};
}

class trace_parser : public parser {
public:
    trace_parser(input& in, std::deque<record>& records, std::vector<problem>& errors)
        : in_(in), records_(records), errors_(errors) {}

    source_kind source() const override { return source_kind::trace; }

    bool step() override {
        if (done_) return false;
        if (errors_.size() >= kMostErrors) {
            if (!in_.at_end()) errors_.push_back({line_, 0, "too many errors; the rest of the file was not read"});
            done_ = true;
            return false;
        }
        const std::optional<input::line> read = in_.next_line(kLongestLine + 1);
        if (!read) {
            finish();
            done_ = true;
            return false;
        }
        ++line_;
        std::string_view text = read->text;
        if (line_ == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        const uint64_t length = read->text.size() == read->length ? text.size() : read->length;
        if (length > kLongestLine) {
            settle_failed_line({});
            flush_call();
            error(line_, "the line is " + std::to_string(length) + " bytes long; a trace line is at most " +
                             std::to_string(kLongestLine));
            return true;
        }
        if (text.empty()) return true;  // a session started on a fresh line; it ends no call's lines
        settle_failed_line(text);
        attempt(text, read->ended);
        return true;
    }

private:
    struct open_call {
        std::size_t index = 0;
        std::size_t line = 0;
        std::shared_ptr<const std::string> name;
        bool pending = false;
        bool slot_not_read = false;
        // What each call a repeat line makes again stands for: the driver calls of this call's
        // lines (repeats counted, saturating), its result and its failure reason.
        uint64_t requests = 0;
        std::string result, failure;
        std::optional<uint32_t> system_error;
        std::size_t bytes = 0;
        std::list<std::string>::iterator recent;
    };
    using open_map = std::map<std::string, open_call, std::less<>>;

    // A line that does not parse, held until the next line says whether it was torn.
    struct failed_line {
        std::size_t line = 0;
        std::string message;
        std::string text;
    };

    void push(record r) {
        if (errors_.empty()) records_.push_back(std::move(r));
    }
    void error(std::size_t line, std::string message) {
        errors_.push_back({line, 0, std::move(message)});
        building_.reset();
    }
    void note(std::size_t line, std::string message) {
        record r;
        r.what = record::kind::note;
        r.note = {line, 0, std::move(message)};
        push(std::move(r));
    }

    // A line that does not parse is torn (cut short, as a full disk leaves one) when it is the
    // last line and has no line end, when a load line follows it (the library's next start), or
    // when it holds the start of a whole line after its first column (the next session's first
    // line glued onto it; that rest is read as a line). Any other is an error.
    // A line holds a few pieces cut short at most; one of more is no torn line but an error (and
    // the reading of each line stays linear in its length).
    void attempt(std::string_view text, bool ended) {
        constexpr int kMostTornPieces = 4;
        for (int pieces = 0;; ++pieces) {
            const std::string failure = read_line(text);
            if (failure.empty()) return;
            flush_call();  // whatever the line was, it ends the lines of the call before it
            const std::size_t at = pieces < kMostTornPieces ? glued_line_start(text) : std::string_view::npos;
            if (at != std::string_view::npos) {
                note(line_, "a line cut short was skipped, up to the whole line glued onto it: '" +
                                shown(text.substr(0, at), 60) + "'");
                text.remove_prefix(at);
                continue;
            }
            if (!ended) {
                note(line_, "the last line is cut short (it has no line end) and was skipped: '" + shown(text, 60) + "'");
                return;
            }
            failed_ = failed_line{line_, failure, std::string(text)};
            return;
        }
    }

    void settle_failed_line(std::string_view next) {
        if (!failed_) return;
        if (is_load_line(next))
            note(failed_->line, "a line cut short before the library started again was skipped: '" + shown(failed_->text, 60) + "'");
        else
            error(failed_->line, std::move(failed_->message));
        failed_.reset();
    }

    void finish() {
        settle_failed_line({});
        flush_call();
        for (const auto& [thread, c] : open_)
            if (c.pending)
                note(c.line, "the call of " + shown(*c.name) + " on thread " + thread + " never returned in this file");
    }

    // Reads one line; applies it and returns nothing when it parses, else says why it does not
    // (and has changed nothing).
    std::string read_line(std::string_view line) {
        if (line[0] == '#') return read_comment(line);
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            if ((c < 0x20 && c != '\t') || c >= 0x7F)
                return "byte 0x" + hex(c, 2) + " at column " + std::to_string(i + 1) + " is not trace text";
        }
        const auto fields = split(line, "\t");
        if (fields.size() < 3) return "expected '<time> <process/thread> <kind> ...', found '" + shown(line) + "'";
        const auto time = parse_time(fields[0]);
        if (!time) return "expected a time such as 2026-12-15T05:11:59.123456Z, found '" + shown(fields[0]) + "'";
        if (!is_thread(fields[1])) return "expected process/thread such as 4120/4124, found '" + shown(fields[1]) + "'";
        time_ = *time;
        thread_ = fields[1];
        const std::string_view kind = fields[2];
        const std::vector<std::string_view> rest(fields.begin() + 3, fields.end());
        if (kind == "call") return read_call(rest);
        if (kind == "driver") return read_driver(rest);
        if (kind == "return") return read_return(rest);
        if (kind == "load") return read_load(rest);
        if (kind == "repeat") return read_repeat(rest);
        return "unknown line kind '" + shown(kind) + "' (expected call, driver, return, load or repeat)";
    }

    // The header names the format's version; a later version would be misread, so it is refused.
    // A comment holding a whole line after its start is a torn header with a line glued on.
    std::string read_comment(std::string_view line) {
        if (glued_line_start(line) != std::string_view::npos) return "a comment holds a trace line";
        static constexpr std::string_view kHeader = "# boardlink trace ";
        if (line.substr(0, kHeader.size()) != kHeader) return {};
        const std::string_view rest = line.substr(kHeader.size());
        const std::string_view version = rest.substr(0, rest.find(':'));
        if (version != "1" && version != "2")
            return "this is trace format " + shown(version) + "; only formats 1 and 2 are known";
        return {};
    }

    // "repeat <count> <first time> <N>us": the thread's last call made again, `count` times from
    // the first time to the line's own. It belongs to a call that ended: one written early must
    // have returned.
    std::string read_repeat(const std::vector<std::string_view>& fields) {
        if (fields.size() < 3)
            return "a repeat line has a count, the first call's time and the calls' duration; found " +
                   std::to_string(fields.size()) + " fields";
        const auto count = decimal(fields[0], UINT32_MAX);
        if (!count || *count == 0) return "expected the repeat count as a decimal number from 1, found '" + shown(fields[0]) + "'";
        const auto first = parse_time(fields[1]);
        if (!first) return "expected the first call's time such as 2026-12-15T05:11:59.123456Z, found '" + shown(fields[1]) + "'";
        if (*first > time_) return "the first call's time " + std::string(fields[1]) + " is after the line's own";
        const std::string_view duration = fields[2];
        const auto us = duration.size() > 2 && duration.substr(duration.size() - 2) == "us"
                            ? decimal(duration.substr(0, duration.size() - 2), INT64_MAX)
                            : std::nullopt;
        if (!us) return "expected the calls' duration such as 375us, found '" + shown(duration) + "'";
        for (std::size_t next = 3; next < fields.size(); ++next)
            if (!is_extra(fields[next]))
                return "expected a further field of the form name=value, found '" + shown(fields[next]) + "'";
        const auto open = open_.find(thread_);
        if (open == open_.end()) return "a repeat line with no call before it on thread " + std::string(thread_);
        if (open->second.pending)
            return "a repeat line follows a call of " + shown(*open->second.name) + " that has not returned";
        flush_call();
        record r;
        r.what = record::kind::repeat;
        r.index = open->second.index;
        r.call_line = open->second.line;
        r.call_name = open->second.name;
        r.rp.line = line_;
        r.rp.time_us = time_;
        r.rp.first_us = *first;
        r.rp.count = *count;
        r.rp.duration_us = static_cast<int64_t>(*us);
        r.rp.thread = std::string(thread_);
        r.rp.requests_each = open->second.requests;
        r.rp.result = open->second.result;
        r.rp.failure = open->second.failure;
        r.rp.system_error = open->second.system_error;
        touch(open);
        push(std::move(r));
        return {};
    }

    // "load boardlink <version> <build>", then further fields of the form name=value, as on every
    // other line of format 2.
    std::string read_load(const std::vector<std::string_view>& fields) {
        if (fields.empty()) return "a load line has 'boardlink <version> <build>' after its kind, found nothing";
        const auto words = split(fields[0], " ");
        if (words.size() != 3 || words[0] != "boardlink" || words[1].empty() || words[2].empty())
            return "expected 'boardlink <version> <build>', found '" + shown(fields[0]) + "'";
        for (std::size_t next = 1; next < fields.size(); ++next)
            if (!is_extra(fields[next]))
                return "expected a further field of the form name=value, found '" + shown(fields[next]) + "'";
        flush_call();
        // The library started (again) in this process: calls its threads left open ended with the
        // process before, as when a host died inside a call and its process id came round again.
        if (const auto process = by_process_.find(process_of(thread_)); process != by_process_.end()) {
            const std::vector<std::string> threads(process->second.begin(), process->second.end());
            for (const std::string& thread : threads) close_open_call(thread, "the library started again in its process");
        }
        record r;
        r.what = record::kind::load;
        r.l = {line_, time_, std::string(thread_), std::string(words[1]), std::string(words[2])};
        push(std::move(r));
        return {};
    }

    static std::string result_problem(std::string_view result, const export_row* row) {
        const bool fits = row == nullptr ? (is_address(result) || signed_decimal(result, INT64_MIN, INT64_MAX))
                          : row->handle_result ? is_address(result)
                                               : signed_decimal(result, INT32_MIN, INT32_MAX).has_value();
        if (fits) return {};
        return "expected the result " + std::string(row != nullptr && row->handle_result ? "as an address" : "as a number") +
               ", found '" + shown(result) + "'";
    }

    // "-" for an export without a slot, or one whose call did not read it (the slot argument is
    // "-", or the export does nothing).
    static std::string slot_after_problem(std::string_view slot, const export_row* row, bool slot_not_read) {
        const bool takes_slot = row == nullptr || (!row->shape.empty() && row->shape[0] == 's');
        const bool fits = slot == "-" ? (row == nullptr || !takes_slot || slot_not_read || row->does_nothing)
                                      : takes_slot && (slot == "null" || is_address(slot));
        if (fits) return {};
        return "expected the slot after the call, found '" + shown(slot) + "'";
    }

    std::string read_call(const std::vector<std::string_view>& fields) {
        if (fields.size() < 4)
            return "a call line has export, arguments, result and slot after (then its duration and reason); found " +
                   std::to_string(fields.size()) + " fields";
        const std::string_view name = fields[0], arguments = fields[1], result = fields[2], slot = fields[3];
        if (!is_identifier(name)) return "expected an export name, found '" + shown(name) + "'";
        const export_row* row = find_export(name);
        const std::vector<shape_letter> letters = row != nullptr ? shape_letters(row->shape) : std::vector<shape_letter>{};
        call c;
        c.line = line_;
        c.time_us = time_;
        c.thread = std::string(thread_);
        c.name = std::string(name);
        // "-" is no argument at all; for an export of one argument it is that argument, not read.
        if (arguments != "-")
            for (const auto argument : split(arguments, ", ")) c.arguments.emplace_back(argument);
        else if (row != nullptr && !row->does_nothing && letters.size() == 1)
            c.arguments.emplace_back("-");
        if (row != nullptr && !(row->does_nothing && c.arguments.empty())) {
            if (letters.size() != c.arguments.size())
                return c.name + " takes " + std::to_string(letters.size()) + " arguments, the line shows " +
                       std::to_string(c.arguments.size());
            for (std::size_t i = 0; i < letters.size(); ++i) {
                const std::string problem = argument_problem(letters[i].kind, letters[i].count, c.arguments[i]);
                if (!problem.empty()) return "argument " + std::to_string(i + 1) + " of " + c.name + ": " + problem;
            }
        }
        const bool slot_not_read = row != nullptr && (row->does_nothing || (!letters.empty() && letters[0].kind == 's' &&
                                                                            !c.arguments.empty() && c.arguments[0] == "-"));
        if (result == "..." || slot == "...") {
            if (result != slot) return "a call written early shows '...' as both result and slot after";
            c.pending = true;
        } else {
            if (std::string p = result_problem(result, row); !p.empty()) return p;
            if (std::string p = slot_after_problem(slot, row, slot_not_read); !p.empty()) return p;
        }
        if (std::string p = read_outcome(fields, 4, result, c); !p.empty()) return p;
        c.result = std::string(result);
        c.slot_after = std::string(slot);

        flush_call();
        if (row == nullptr) note(line_, shown(c.name) + " is not an export of this library; its arguments are shown as written");
        close_open_call(c.thread);
        open_call entry;
        entry.index = calls_++;
        entry.line = line_;
        entry.name = std::make_shared<const std::string>(c.name);
        entry.pending = c.pending;
        entry.slot_not_read = slot_not_read;
        entry.result = c.result;
        entry.failure = c.failure;
        entry.system_error = c.system_error;
        record r;
        r.what = record::kind::call;
        r.index = entry.index;
        r.c = std::move(c);
        building_ = std::move(r);
        add_open_call(std::string(thread_), std::move(entry));
        return {};
    }

    std::string read_return(const std::vector<std::string_view>& fields) {
        if (fields.size() < 4 || fields[1] != "-")
            return "expected 'return <export> - <result> <slot after>' (then its duration and reason)";
        const std::string_view name = fields[0];
        if (!is_identifier(name)) return "expected an export name, found '" + shown(name) + "'";
        const export_row* row = find_export(name);
        const auto open = open_.find(thread_);
        const bool ends_open_call = open != open_.end() && open->second.pending && *open->second.name == name;
        // Whether the call read its slot is known from its call line; without one it may not have.
        const bool slot_not_read = ends_open_call ? open->second.slot_not_read : true;
        if (std::string p = result_problem(fields[2], row); !p.empty()) return p;
        if (std::string p = slot_after_problem(fields[3], row, slot_not_read); !p.empty()) return p;
        call outcome;
        if (std::string p = read_outcome(fields, 4, fields[2], outcome); !p.empty()) return p;

        if (ends_open_call) {
            const open_call& c = open->second;
            if (building_ && building_->index == c.index) {
                // The return ends the lines written under the call: it goes with them.
                building_->c.result = std::string(fields[2]);
                building_->c.slot_after = std::string(fields[3]);
                building_->c.return_line = line_;
                building_->c.duration_us = outcome.duration_us;
                building_->c.failure = outcome.failure;
                building_->c.system_error = outcome.system_error;
                flush_call();
            } else {
                flush_call();
                record r;
                r.what = record::kind::call_return;
                r.index = c.index;
                r.call_line = c.line;
                r.call_name = c.name;
                r.c.line = c.line;
                r.c.time_us = time_;
                r.c.thread = std::string(thread_);
                r.c.name = *c.name;
                r.c.result = std::string(fields[2]);
                r.c.slot_after = std::string(fields[3]);
                r.c.pending = true;
                r.c.return_line = line_;
                r.c.duration_us = outcome.duration_us;
                r.c.failure = outcome.failure;
                r.c.system_error = outcome.system_error;
                push(std::move(r));
            }
            remove_open_call(open);
            return {};
        }
        // The file began after the call line (its head was cut off): the call is known by its end.
        flush_call();
        note(line_, "a return of " + shown(name) + " with no call line of its own before it");
        close_open_call(std::string(thread_));
        record r;
        r.what = record::kind::call;
        r.index = calls_++;
        r.c.line = line_;
        r.c.time_us = time_;
        r.c.thread = std::string(thread_);
        r.c.name = std::string(name);
        r.c.result = std::string(fields[2]);
        r.c.slot_after = std::string(fields[3]);
        r.c.pending = true;
        r.c.return_line = line_;
        r.c.duration_us = outcome.duration_us;
        r.c.failure = outcome.failure;
        r.c.system_error = outcome.system_error;
        push(std::move(r));
        return {};
    }

    std::string read_driver(const std::vector<std::string_view>& fields) {
        if (fields.size() < 7)
            return "a driver line has code, request, register, direction, length, bytes, result and an optional "
                   "repeat count with the run's last time; found " + std::to_string(fields.size()) + " fields";
        request r;
        r.line = line_;
        r.time_us = time_;
        const auto code = fixed_hex(fields[0], 6);
        if (!code) return "expected a 6-digit hex control code, found '" + shown(fields[0]) + "'";
        r.code = *code;
        const bool vendor = r.code == kVendorRequestCode;
        if (vendor) {
            const auto request_code = fixed_hex(fields[1], 2);
            const auto number = fixed_hex(fields[2], 4);
            if (!request_code) return "expected a 2-digit hex request code, found '" + shown(fields[1]) + "'";
            if (!number) return "expected a 4-digit hex register number, found '" + shown(fields[2]) + "'";
            if (fields[3] != "R" && fields[3] != "W") return "expected the direction R or W, found '" + shown(fields[3]) + "'";
            // The library sends no other request code: a line with one is not the library's.
            if (request_name(static_cast<uint8_t>(*request_code)) == nullptr)
                return "request code " + std::string(fields[1]) + " is none the library sends (B8, B9 or B7)";
            r.request_code = static_cast<uint8_t>(*request_code);
            r.number = static_cast<uint16_t>(*number);
            r.read = fields[3] == "R";
        } else if (fields[1] != "-" || fields[2] != "-" || fields[3] != "-") {
            return "a driver call of code " + std::string(fields[0]) + " has no request, register or direction ('-')";
        }
        const auto length = decimal(fields[4], UINT32_MAX);
        if (!length) return "expected the length as a decimal number, found '" + shown(fields[4]) + "'";
        r.length = static_cast<uint32_t>(*length);
        if (fields[6] == "ok") r.result = outcome::ok;
        else if (fields[6] == "failed") r.result = outcome::failed;
        else return "expected ok or failed, found '" + shown(fields[6]) + "'";
        if (std::string p = read_bytes(fields[5], r); !p.empty()) return p;
        std::size_t next = 7;
        if (next < fields.size() && !is_extra(fields[next])) {
            const std::string_view count = fields[next++];
            const auto repeats = count.substr(0, 1) == "x" ? decimal(count.substr(1), UINT32_MAX) : std::nullopt;
            if (!repeats || *repeats < 2) return "expected a repeat count such as x12, found '" + shown(count) + "'";
            r.repeats = static_cast<uint32_t>(*repeats);
            // Format 2: the time of the run's last call, never before its first (the line's own).
            if (next < fields.size() && !is_extra(fields[next])) {
                const std::string_view last = fields[next++];
                const auto last_time = parse_time(last);
                if (!last_time)
                    return "expected the run's last time such as 2026-12-15T05:11:59.123456Z, found '" + shown(last) + "'";
                if (*last_time < time_) return "the run's last time " + std::string(last) + " is before its first";
                r.last_time_us = *last_time;
            }
        }
        for (; next < fields.size(); ++next)
            if (!is_extra(fields[next]))
                return "expected a further field of the form name=value, found '" + shown(fields[next]) + "'";
        r.thread = std::string(thread_);

        const auto open = open_.find(thread_);
        if (building_ && building_->c.thread == thread_ && building_->requests.size() < kMostNestedRequests &&
            open != open_.end()) {
            r.call = building_->index;
            count_request(open->second, r.repeats);
            building_->requests.push_back(std::move(r));
            touch(open);
            return {};
        }
        flush_call();
        record out;
        out.what = record::kind::request;
        if (open != open_.end()) {
            r.call = open->second.index;
            out.call_line = open->second.line;
            out.call_name = open->second.name;
            count_request(open->second, r.repeats);
            touch(open);
        } else {
            note(line_, "a driver line outside any export call of its thread");
        }
        out.r = std::move(r);
        push(std::move(out));
        return {};
    }

    // "01 02 03", "01 02 ... +88 more" or "-"; a read that returned fewer bytes than its length
    // ends in " (returned N of L)", or is "(returned 0 of L)" alone. The bytes shown and left out
    // must come to the length, or to the bytes returned.
    static std::string read_bytes(std::string_view text, request& r) {
        const bool vendor = r.code == kVendorRequestCode;
        // The bytes are an answer: a vendor read, or a driver call's output (all but DMA begin's input).
        const bool answer = vendor ? r.read : r.code != boardlink::wire::kDmaBeginCode;
        if (text == "-") return {};  // nothing shown: no bytes, a failed read or call, a null buffer
        const std::string_view field = text;
        std::optional<uint32_t> returned;
        static constexpr std::string_view kReturned = "(returned ";
        if (const auto at = text.rfind(kReturned); at != std::string_view::npos && text.back() == ')' &&
                                                    (at == 0 || text[at - 1] == ' ')) {
            const std::string_view counts = text.substr(at + kReturned.size(), text.size() - at - kReturned.size() - 1);
            const auto words = split(counts, " of ");
            const auto got = words.size() == 2 ? decimal(words[0], UINT32_MAX) : std::nullopt;
            const auto of = words.size() == 2 ? decimal(words[1], UINT32_MAX) : std::nullopt;
            if (!answer) return "a driver line that writes shows no count returned, found '" + shown(text.substr(at)) + "'";
            if (!got || !of || *of != r.length || *got >= *of)
                return "expected '(returned N of " + std::to_string(r.length) + ")' with N less than the length, found '" +
                       shown(text.substr(at)) + "'";
            returned = static_cast<uint32_t>(*got);
            text = at == 0 ? std::string_view() : text.substr(0, at - 1);
        }
        if (r.result == outcome::failed && answer && !text.empty())
            return "a failed call that reads shows no bytes ('-'), found '" + shown(field, 64) + "'";
        if (text.empty()) {  // "(returned N of L)" alone; an empty field is no form of the bytes
            if (!returned) return "expected the bytes, '-' or '(returned 0 of " + std::to_string(r.length) + ")', found nothing";
            if (*returned != 0) return "the line shows no bytes for " + std::to_string(*returned) + " returned";
            r.returned = returned;
            return {};
        }
        uint64_t more = 0;
        if (const auto plus = text.find(" +"); plus != std::string_view::npos) {
            const std::string_view tail = text.substr(plus + 2);
            const auto count = tail.size() > 5 && tail.substr(tail.size() - 5) == " more"
                                   ? decimal(tail.substr(0, tail.size() - 5), UINT32_MAX)
                                   : std::nullopt;
            if (!count || *count == 0) return "expected '+<count> more' after the bytes, found '" + shown(tail, 64) + "'";
            more = *count;
            text = text.substr(0, plus);
        }
        if (text.size() % 3 != 2) return "expected bytes as hex pairs separated by spaces, found '" + shown(text, 64) + "'";
        const std::size_t count = (text.size() + 1) / 3;
        if (returned && count + more != *returned)
            return "the line shows " + std::to_string(count + more) + " bytes for " + std::to_string(*returned) + " returned";
        if (!returned && count + more != r.length)
            return "the line shows " + std::to_string(count + more) + " bytes for a length of " + std::to_string(r.length);
        r.data.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const auto byte = fixed_hex(text.substr(3 * i, 2), 2);
            if (!byte || (i + 1 < count && text[3 * i + 2] != ' '))
                return "expected bytes as hex pairs separated by spaces, found '" + shown(text.substr(3 * i, 3)) + "'";
            r.data.push_back(static_cast<uint8_t>(*byte));
        }
        r.returned = returned;
        return {};
    }

    // ---- Each thread's last call -------------------------------------------------------------------

    void flush_call() {
        if (!building_) return;
        record r = std::move(*building_);
        building_.reset();
        push(std::move(r));
    }

    void add_open_call(std::string thread, open_call entry) {
        entry.bytes = thread.size() + entry.name->size() + entry.result.size() + entry.failure.size() + sizeof(open_call) + 64;
        open_bytes_ += entry.bytes;
        recent_.push_back(thread);
        entry.recent = std::prev(recent_.end());
        by_process_[std::string(process_of(thread))].insert(thread);
        open_.emplace(std::move(thread), std::move(entry));
        while (open_.size() > kMostOpenCalls || open_bytes_ > kMostOpenCallBytes) {
            const auto oldest = open_.find(recent_.front());
            if (oldest->second.pending)
                note(oldest->second.line, "the call of " + shown(*oldest->second.name) + " on thread " + oldest->first +
                                              " is taken as ended: calls were open on more than " +
                                              std::to_string(kMostOpenCalls) + " threads");
            remove_open_call(oldest);
        }
    }

    void touch(open_map::iterator open) { recent_.splice(recent_.end(), recent_, open->second.recent); }

    static void count_request(open_call& c, uint32_t repeats) {
        c.requests = c.requests > UINT64_MAX - repeats ? UINT64_MAX : c.requests + repeats;
    }

    void remove_open_call(open_map::iterator open) {
        recent_.erase(open->second.recent);
        open_bytes_ -= open->second.bytes;
        if (const auto process = by_process_.find(process_of(open->first)); process != by_process_.end()) {
            process->second.erase(open->first);
            if (process->second.empty()) by_process_.erase(process);
        }
        open_.erase(open);
    }

    // A thread's next call line ends its previous call; a pending one that never returned is noted.
    void close_open_call(const std::string& thread, const char* before = "the thread's next call") {
        const auto open = open_.find(thread);
        if (open == open_.end()) return;
        if (open->second.pending)
            note(open->second.line, "the call of " + shown(*open->second.name) + " never returned before " + before);
        remove_open_call(open);
    }

    input& in_;
    std::deque<record>& records_;
    std::vector<problem>& errors_;
    bool done_ = false;
    std::size_t line_ = 0;
    int64_t time_ = 0;
    std::string_view thread_;
    std::size_t calls_ = 0;              // calls found so far: the index of the next
    std::optional<record> building_;     // the call whose lines are being read
    std::optional<failed_line> failed_;  // a line that does not parse, not yet judged
    open_map open_;                      // each thread's last call, which its driver lines belong to
    std::map<std::string, std::set<std::string>, std::less<>> by_process_;  // the threads of each process in open_
    std::list<std::string> recent_;      // the threads of open_, least recently used first
    std::size_t open_bytes_ = 0;
};

}  // namespace

std::unique_ptr<parser> make_trace_parser(input& in, std::deque<record>& records, std::vector<problem>& errors) {
    return std::make_unique<trace_parser>(in, records, errors);
}

}  // namespace tracekit::detail
