// The trace's line grammar, for the tests: every line of a trace file is a comment, an empty line
// (a session that started on a fresh line) or one of these.
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace boardtest {

// A line's time, and the reasons a call that returned 0 can show.
#define BOARDTEST_TRACE_TIME R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)"
#define BOARDTEST_TRACE_OUTCOME                                                                   \
    R"(\t\d+us(\t(slot-closed|driver-refused \d+|fifo-time-limit|fifo-failed-reads|)"             \
    R"(closed-during-wait|no-shared-buffer|copy-too-large|no-device|bad-argument))?)"

// Format 2 as the library writes it: a whole call line and a return line end with the call's
// duration and, after a failure, its reason; a call line written early ("...") has neither; a
// run of repeats ends with the time of its last call; a repeat line counts calls like the
// thread's previous one, with the first one's time and their durations summed.
inline const std::regex& trace_line_grammar() {
    static const std::regex grammar(
        R"(^$|^)" BOARDTEST_TRACE_TIME R"(\t\d+/\d+\t)"
        R"((call\t\w+\t[^\t]*\t((-?\d+|0x[0-9A-F]+)\t(-|null|0x[0-9A-F]+))" BOARDTEST_TRACE_OUTCOME
        R"(|\.\.\.\t\.\.\.))"
        // The bytes: none ("-"), those shown (with the count of those left out), and for a read
        // that returned fewer than its length, "(returned N of L)" after them or alone.
        R"(|driver\t[0-9A-F]{6}\t([0-9A-F]{2}|-)\t([0-9A-F]{4}|-)\t[RW-]\t\d+\t)"
        R"((-|\(returned 0 of \d+\)|[0-9A-F]{2}( [0-9A-F]{2})*( \+\d+ more)?( \(returned \d+ of \d+\))?)\t(ok|failed))"
        R"((\tx\d+\t)" BOARDTEST_TRACE_TIME R"()?)"
        R"(|return\t\w+\t-\t(-?\d+|0x[0-9A-F]+)\t(-|null|0x[0-9A-F]+))" BOARDTEST_TRACE_OUTCOME
        R"(|repeat\t[1-9]\d*\t)" BOARDTEST_TRACE_TIME R"(\t\d+us)"
        R"(|load\tboardlink \S+ \S+)$)");
    return grammar;
}

// A call or return line's duration in microseconds, or -1 when it shows none.
inline long long trace_duration_us(const std::string& line) {
    static const std::regex duration(R"(\t(\d+)us(\t|$))");
    std::smatch match;
    if (!std::regex_search(line, match, duration)) return -1;
    return std::stoll(match[1].str());
}

// The line without its duration and without a run's last time: what stays the same from run to run.
inline std::string without_times(const std::string& line) {
    static const std::regex duration(R"(\t\d+us(?=\t|$))");
    static const std::regex run_end(R"((\tx\d+)\t)" BOARDTEST_TRACE_TIME "$");
    static const std::regex repeat_first(R"(^(\d+)\t)" BOARDTEST_TRACE_TIME);
    return std::regex_replace(std::regex_replace(std::regex_replace(line, duration, ""), run_end, "$1"),
                              repeat_first, "$1");
}

// The kind of a trace line ("call", "driver", ...), its process/thread, and what follows the kind.
struct trace_line {
    std::string thread;
    std::string kind;
    std::string rest;
};

inline trace_line split_trace_line(const std::string& line) {
    const auto first = line.find('\t');
    const auto second = line.find('\t', first + 1);
    const auto third = line.find('\t', second + 1);
    return {line.substr(first + 1, second - first - 1), line.substr(second + 1, third - second - 1),
            third == std::string::npos ? std::string{} : line.substr(third + 1)};
}

// The lines of one kind in a trace's text, each from the field after the kind on; comment lines
// are skipped, and a line break of CR LF counts as one.
inline std::vector<std::string> lines_of_kind(const std::string& text, const std::string& kind) {
    std::istringstream lines(text);
    std::vector<std::string> result;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        trace_line parts = split_trace_line(line);
        if (parts.kind == kind) result.push_back(std::move(parts.rest));
    }
    return result;
}

}  // namespace boardtest
