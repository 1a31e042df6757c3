// The trace's line grammar, for the tests: every line of a trace file is a comment, an empty line
// (a session that started on a fresh line) or one of these.
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace boardtest {

inline const std::regex& trace_line_grammar() {
    static const std::regex grammar(
        R"(^$|^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z\t\d+/\d+\t)"
        R"((call\t\w+\t[^\t]*\t(-?\d+|0x[0-9A-F]+|\.\.\.)\t(-|null|0x[0-9A-F]+|\.\.\.))"
        // The bytes: none ("-"), those shown (with the count of those left out), and for a read
        // that returned fewer than its length, "(returned N of L)" after them or alone.
        R"(|driver\t[0-9A-F]{6}\t([0-9A-F]{2}|-)\t([0-9A-F]{4}|-)\t[RW-]\t\d+\t)"
        R"((-|\(returned 0 of \d+\)|[0-9A-F]{2}( [0-9A-F]{2})*( \+\d+ more)?( \(returned \d+ of \d+\))?)\t(ok|failed)(\tx\d+)?)"
        R"(|return\t\w+\t-\t(-?\d+|0x[0-9A-F]+)\t(-|null|0x[0-9A-F]+))"
        R"(|load\tboardlink \S+ \S+)$)");
    return grammar;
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
