// The reader of the library's trace file (boardlink/src/trace.h). It takes any file a real run
// leaves: the header comments, lines of several processes and threads interleaved, calls written
// early with "..." whose driver lines come in several pieces and end with a return line, repeat
// counts, lists of bytes cut after 512, CRLF line ends from an editor, a file whose head was cut
// off. It accepts only lines of the trace's own grammar: anything else is an error with its line
// number, and a file with an error is not read.
#include <iterator>
#include <map>

#include "common.h"
#include "exports.h"
#include "number_text.h"
#include "tracekit.h"
#include "wire.h"

namespace tracekit {
namespace {

using detail::find_export;

constexpr std::size_t kMostErrors = 20;
constexpr std::size_t kLongestLine = 64 * 1024;  // a driver line with 512 bytes is under 1.7 KB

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
        case 's':
        case 'o':
        case 'b':
        case 'a':
        case 'r':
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
        {'s', "a slot (null or a handle such as 0x1000)"},
        {'p', "an address such as 0x1000"},
        {'i', "an int"},
        {'u', "an unsigned int"},
        {'f', "a float with its bits, such as 4 (0x40800000)"},
        {'o', "null or ->int"},
        {'b', "null or ->0xNN"},
        {'a', "null or a list of ints in brackets"},
        {'r', "null or ->[list of ints]"},
    };
    const auto what = kWhat.find(kind);
    std::string expected = what == kWhat.end() ? "an argument" : what->second;
    if ((kind == 'a' || kind == 'r')) expected += " (" + std::to_string(count) + " of them)";
    return "expected " + expected + ", found '" + std::string(text) + "'";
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

class trace_reader {
public:
    read_result read(std::string_view text) {
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        std::size_t number = 0;
        while (!text.empty() && errors_.size() < kMostErrors) {
            const std::size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            ++number;
            line_ = number;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            read_line(line);
        }
        if (errors_.size() >= kMostErrors && !text.empty())
            errors_.push_back({line_, 0, "too many errors; the rest of the file was not read"});
        for (const auto& [thread, index] : open_) {
            const call& c = result_.calls[index];
            if (c.pending && c.return_line == 0)
                note(c.line, "the call of " + c.name + " on thread " + thread + " never returned in this file");
        }
        read_result out;
        out.ok = errors_.empty();
        out.errors = std::move(errors_);
        if (out.ok) out.value = std::move(result_);
        return out;
    }

private:
    void error(std::string message) { errors_.push_back({line_, 0, std::move(message)}); }
    void note(std::size_t line, std::string message) { result_.notes.push_back({line, 0, std::move(message)}); }

    void read_line(std::string_view line) {
        if (line.empty()) return;
        if (line.size() > kLongestLine)
            return error("the line is " + std::to_string(line.size()) + " bytes long; a trace line is at most " +
                         std::to_string(kLongestLine));
        if (line[0] == '#') return read_comment(line);
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            if ((c < 0x20 && c != '\t') || c >= 0x7F)
                return error("byte 0x" + detail::hex(c, 2) + " at column " + std::to_string(i + 1) +
                             " is not trace text");
        }
        const auto fields = split(line, "\t");
        if (fields.size() < 3) return error("expected '<time> <process/thread> <kind> ...', found '" + std::string(line) + "'");
        const auto time = parse_time(fields[0]);
        if (!time) return error("expected a time such as 2026-12-15T05:11:59.123456Z, found '" + std::string(fields[0]) + "'");
        if (!is_thread(fields[1])) return error("expected process/thread such as 4120/4124, found '" + std::string(fields[1]) + "'");
        time_ = *time;
        thread_ = fields[1];
        const std::string_view kind = fields[2];
        const std::vector<std::string_view> rest(fields.begin() + 3, fields.end());
        if (kind == "call") return read_call(rest);
        if (kind == "driver") return read_driver(rest);
        if (kind == "return") return read_return(rest);
        if (kind == "load") return read_load(rest);
        error("unknown line kind '" + std::string(kind) + "' (expected call, driver, return or load)");
    }

    // The header names the format's version; a later version would be misread, so it is refused.
    void read_comment(std::string_view line) {
        static constexpr std::string_view kHeader = "# boardlink trace ";
        if (line.substr(0, kHeader.size()) != kHeader) return;
        const std::string_view rest = line.substr(kHeader.size());
        const std::string_view version = rest.substr(0, rest.find(':'));
        if (version != "1")
            error("this is trace format " + std::string(version) + "; only format 1 is known");
    }

    void read_load(const std::vector<std::string_view>& fields) {
        if (fields.size() != 1) return error("a load line has one field after its kind, found " + std::to_string(fields.size()));
        const auto words = split(fields[0], " ");
        if (words.size() != 3 || words[0] != "boardlink" || words[1].empty() || words[2].empty())
            return error("expected 'boardlink <version> <build>', found '" + std::string(fields[0]) + "'");
        // The library started (again) in this process: calls its threads left open ended with the
        // process before, as when a host died inside a call and its process id came round again.
        const std::string process = std::string(thread_.substr(0, thread_.find('/') + 1));
        for (auto open = open_.begin(); open != open_.end();) {
            const auto next = std::next(open);
            if (open->first.compare(0, process.size(), process) == 0)
                close_open_call(std::string(open->first), "the library started again in its process");
            open = next;
        }
        result_.loads.push_back({line_, time_, std::string(thread_), std::string(words[1]), std::string(words[2])});
    }

    bool check_result(std::string_view result, const detail::export_row* row) {
        const bool fits = row == nullptr ? (is_address(result) || signed_decimal(result, INT64_MIN, INT64_MAX))
                          : row->handle_result ? is_address(result)
                                               : signed_decimal(result, INT32_MIN, INT32_MAX).has_value();
        if (!fits) {
            error("expected the result " + std::string(row != nullptr && row->handle_result ? "as an address" : "as a number") +
                  ", found '" + std::string(result) + "'");
        }
        return fits;
    }

    bool check_slot_after(std::string_view slot, const detail::export_row* row) {
        const bool takes_slot = row == nullptr || (!row->shape.empty() && row->shape[0] == 's');
        const bool fits = slot == "-" ? (row == nullptr || !takes_slot) : takes_slot && (slot == "null" || is_address(slot));
        if (!fits) error("expected the slot after the call, found '" + std::string(slot) + "'");
        return fits;
    }

    void read_call(const std::vector<std::string_view>& fields) {
        if (fields.size() != 4)
            return error("a call line has export, arguments, result and slot after; found " + std::to_string(fields.size()) + " fields");
        const std::string_view name = fields[0], arguments = fields[1], result = fields[2], slot = fields[3];
        if (!is_identifier(name)) return error("expected an export name, found '" + std::string(name) + "'");
        const detail::export_row* row = find_export(name);
        call c;
        c.line = line_;
        c.time_us = time_;
        c.thread = std::string(thread_);
        c.name = std::string(name);
        if (arguments != "-")
            for (const auto argument : split(arguments, ", ")) c.arguments.emplace_back(argument);
        if (row != nullptr) {
            const auto letters = shape_letters(row->shape);
            if (letters.size() != c.arguments.size())
                return error(c.name + " takes " + std::to_string(letters.size()) + " arguments, the line shows " +
                             std::to_string(c.arguments.size()));
            for (std::size_t i = 0; i < letters.size(); ++i) {
                const std::string problem = argument_problem(letters[i].kind, letters[i].count, c.arguments[i]);
                if (!problem.empty()) return error("argument " + std::to_string(i + 1) + " of " + c.name + ": " + problem);
            }
        } else {
            note(line_, c.name + " is not an export of this library; its arguments are shown as written");
        }
        if (result == "..." || slot == "...") {
            if (result != slot) return error("a call written early shows '...' as both result and slot after");
            c.pending = true;
        } else if (!check_result(result, row) || !check_slot_after(slot, row)) {
            return;
        }
        c.result = std::string(result);
        c.slot_after = std::string(slot);
        close_open_call(c.thread);
        result_.calls.push_back(std::move(c));
        open_[result_.calls.back().thread] = result_.calls.size() - 1;
    }

    // A thread's next call line ends its previous call; a pending one that never returned is noted.
    void close_open_call(const std::string& thread, const char* before = "the thread's next call") {
        const auto open = open_.find(thread);
        if (open == open_.end()) return;
        const call& previous = result_.calls[open->second];
        if (previous.pending && previous.return_line == 0)
            note(previous.line, "the call of " + previous.name + " never returned before " + before);
        open_.erase(open);
    }

    void read_return(const std::vector<std::string_view>& fields) {
        if (fields.size() != 4 || fields[1] != "-")
            return error("expected 'return <export> - <result> <slot after>'");
        const std::string_view name = fields[0];
        if (!is_identifier(name)) return error("expected an export name, found '" + std::string(name) + "'");
        const detail::export_row* row = find_export(name);
        if (!check_result(fields[2], row) || !check_slot_after(fields[3], row)) return;
        const auto open = open_.find(std::string(thread_));
        if (open != open_.end()) {
            call& c = result_.calls[open->second];
            if (c.pending && c.return_line == 0 && c.name == name) {
                c.result = std::string(fields[2]);
                c.slot_after = std::string(fields[3]);
                c.return_line = line_;
                open_.erase(open);
                return;
            }
        }
        // The file began after the call line (its head was cut off): the call is known by its end.
        note(line_, "a return of " + std::string(name) + " with no call line of its own before it");
        close_open_call(std::string(thread_));
        call c;
        c.line = line_;
        c.time_us = time_;
        c.thread = std::string(thread_);
        c.name = std::string(name);
        c.result = std::string(fields[2]);
        c.slot_after = std::string(fields[3]);
        c.pending = true;
        c.return_line = line_;
        result_.calls.push_back(std::move(c));
    }

    void read_driver(const std::vector<std::string_view>& fields) {
        if (fields.size() != 7 && fields.size() != 8)
            return error("a driver line has code, request, register, direction, length, bytes, result and an "
                         "optional repeat count; found " + std::to_string(fields.size()) + " fields");
        request r;
        r.line = line_;
        r.time_us = time_;
        r.thread = std::string(thread_);
        const auto code = fixed_hex(fields[0], 6);
        if (!code) return error("expected a 6-digit hex control code, found '" + std::string(fields[0]) + "'");
        r.code = *code;
        const bool vendor = r.code == kVendorRequestCode;
        if (vendor) {
            const auto request_code = fixed_hex(fields[1], 2);
            const auto number = fixed_hex(fields[2], 4);
            if (!request_code) return error("expected a 2-digit hex request code, found '" + std::string(fields[1]) + "'");
            if (!number) return error("expected a 4-digit hex register number, found '" + std::string(fields[2]) + "'");
            if (fields[3] != "R" && fields[3] != "W") return error("expected the direction R or W, found '" + std::string(fields[3]) + "'");
            // The library sends no other request code: a line with one is not the library's.
            if (request_name(static_cast<uint8_t>(*request_code)) == nullptr)
                return error("request code " + std::string(fields[1]) + " is none the library sends (B8, B9 or B7)");
            r.request_code = static_cast<uint8_t>(*request_code);
            r.number = static_cast<uint16_t>(*number);
            r.read = fields[3] == "R";
        } else if (fields[1] != "-" || fields[2] != "-" || fields[3] != "-") {
            return error("a driver call of code " + std::string(fields[0]) + " has no request, register or direction ('-')");
        }
        const auto length = decimal(fields[4], UINT32_MAX);
        if (!length) return error("expected the length as a decimal number, found '" + std::string(fields[4]) + "'");
        r.length = static_cast<uint32_t>(*length);
        if (fields[6] == "ok") r.result = outcome::ok;
        else if (fields[6] == "failed") r.result = outcome::failed;
        else return error("expected ok or failed, found '" + std::string(fields[6]) + "'");
        if (!read_bytes(fields[5], r)) return;
        if (fields.size() == 8) {
            const std::string_view count = fields[7];
            const auto repeats = count.substr(0, 1) == "x" ? decimal(count.substr(1), UINT32_MAX) : std::nullopt;
            if (!repeats || *repeats < 2) return error("expected a repeat count such as x12, found '" + std::string(count) + "'");
            r.repeats = static_cast<uint32_t>(*repeats);
        }
        const auto open = open_.find(r.thread);
        if (open != open_.end()) {
            r.call = open->second;
            result_.calls[open->second].requests.push_back(result_.requests.size());
        } else {
            note(line_, "a driver line outside any export call of its thread");
        }
        result_.requests.push_back(std::move(r));
    }

    // "01 02 03", "01 02 ... +88 more" or "-"; the count must agree with the length.
    bool read_bytes(std::string_view text, request& r) {
        const bool vendor = r.code == kVendorRequestCode;
        if (text == "-") return true;  // nothing shown: no bytes, a failed read or call, a null buffer
        if (r.result == outcome::failed && ((vendor && r.read) || (!vendor && r.code != boardlink::wire::kDmaBeginCode))) {
            error("a failed call that reads shows no bytes ('-'), found '" + std::string(text) + "'");
            return false;
        }
        uint64_t more = 0;
        if (const auto plus = text.find(" +"); plus != std::string_view::npos) {
            const std::string_view tail = text.substr(plus + 2);
            const auto count = tail.size() > 5 && tail.substr(tail.size() - 5) == " more"
                                   ? decimal(tail.substr(0, tail.size() - 5), UINT32_MAX)
                                   : std::nullopt;
            if (!count || *count == 0) {
                error("expected '+<count> more' after the bytes, found '" + std::string(tail) + "'");
                return false;
            }
            more = *count;
            text = text.substr(0, plus);
        }
        if (text.size() % 3 != 2) {
            error("expected bytes as hex pairs separated by spaces, found '" + std::string(text.substr(0, 64)) + "'");
            return false;
        }
        const std::size_t count = (text.size() + 1) / 3;
        if (count + more != r.length) {
            error("the line shows " + std::to_string(count + more) + " bytes for a length of " + std::to_string(r.length));
            return false;
        }
        r.data.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const auto byte = fixed_hex(text.substr(3 * i, 2), 2);
            if (!byte || (i + 1 < count && text[3 * i + 2] != ' ')) {
                error("expected bytes as hex pairs separated by spaces, found '" + std::string(text.substr(3 * i, 3)) + "'");
                return false;
            }
            r.data.push_back(static_cast<uint8_t>(*byte));
        }
        return true;
    }

    session result_{};
    std::vector<problem> errors_;
    std::map<std::string, std::size_t> open_;  // each thread's last call, which its driver lines belong to
    std::size_t line_ = 0;
    int64_t time_ = 0;
    std::string_view thread_;
};

}  // namespace

read_result read_trace(std::string_view text) { return trace_reader{}.read(text); }

}  // namespace tracekit
