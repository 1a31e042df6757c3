#include "session.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

void fail(int code, const std::string& message) { throw tool_error{code, message}; }

void usage_error(const std::string& message) { fail(kUsage, message); }

std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

namespace {

// The length of the UTF-8 sequence that starts at `at`, or 0 when none does.
std::size_t utf8_length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) -> unsigned {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    const auto follows = [&](std::size_t i, unsigned least, unsigned most) {
        return byte(i) >= least && byte(i) <= most;
    };
    const unsigned first = byte(0);
    if (first >= 0xC2 && first <= 0xDF) return follows(1, 0x80, 0xBF) ? 2 : 0;
    if (first >= 0xE0 && first <= 0xEF) {
        const unsigned least = first == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        const unsigned most = first == 0xED ? 0x9F : 0xBF;   // no surrogates
        return follows(1, least, most) && follows(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (first >= 0xF0 && first <= 0xF4) {
        const unsigned least = first == 0xF0 ? 0x90 : 0x80;
        const unsigned most = first == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
        return follows(1, least, most) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

void append_escaped(std::string& out, unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(byte));
    out += text;
}

}  // namespace

std::string shown(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(text[at++]);
            continue;
        }
        const std::size_t length = byte >= 0x80 ? utf8_length(text, at) : 0;
        // U+0080 to U+009F, C2 80 to C2 9F, are the C1 controls: a terminal may act on them.
        const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
        if (length != 0 && !c1) {
            out.append(text, at, length);
            at += length;
            continue;
        }
        append_escaped(out, byte);
        ++at;
    }
    return out;
}

std::string quoted(const std::string& text) { return "'" + shown(text) + "'"; }

void print_error(const std::string& message) {
    std::string lines;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = message.find('\n', at);
        lines += shown(message.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        lines += "\n";
        at = end + 1;
    }
    std::fprintf(stderr, "boardctl: %s\n", lines.c_str());
    std::fflush(stderr);
}

namespace {

// Why standard output first failed: the C library drops what it could not write, so a later flush
// may find nothing left to fail on, and errno is long gone by then.
int output_reason = 0;

void note_output_failure(int error) {
    if (output_reason == 0) output_reason = error;
}

}  // namespace

void write_output(const std::string& text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::ferror(stdout) != 0)
        note_output_failure(errno);
}

std::optional<tool_error> output_failure(bool close) {
    errno = 0;
    bool failed = std::fflush(stdout) != 0;
    if (failed) note_output_failure(errno);
    failed = std::ferror(stdout) != 0 || failed;
    if (close) {
        errno = 0;
        if (std::fclose(stdout) != 0) {
            if (!failed) note_output_failure(errno);
            failed = true;
        }
    }
    if (!failed) return std::nullopt;
    const int reason = output_reason;
    // The signal handlers are installed without SA_RESTART: a write that one broke is the
    // interrupt's, not a fault of the output.
    if (reason == EINTR || (reason == 0 && interrupted()))
        return tool_error{kInterrupted, "interrupted while writing to standard output"};
    return tool_error{kFileError, std::string("cannot write to standard output: ") +
                                      (reason != 0 ? std::strerror(reason) : "a write failed")};
}

input_file open_input(const std::string& path, const std::string& what, const std::string& argument) {
    if (path.empty()) usage_error(argument + " name is empty");
    path_kind kind = path_kind::unopenable;
    unsigned long long size = 0;
    std::string reason;
    const int fd = open_regular_file(path, kind, size, reason);
    const std::string cannot = "cannot read " + quoted(path) + ": ";
    switch (kind) {
    case path_kind::regular: break;
    case path_kind::directory: fail(kFileError, cannot + "it is a directory, not " + what);
    case path_kind::other: fail(kFileError, cannot + "it is not a regular file");
    case path_kind::unopenable: fail(kFileError, cannot + reason);
    }
    return input_file(fd, size);
}

// ---- report -------------------------------------------------------------------------------------

void report::number(const std::string& label, const std::string& key, long long value) {
    rows_.push_back({label, std::to_string(value)});
    json_[key] = value;
}

void report::byte(const std::string& label, const std::string& key, unsigned value) {
    rows_.push_back({label, hex_byte(value)});
    json_[key] = value & 0xFFu;
}

void report::text(const std::string& label, const std::string& key, const std::string& value) {
    rows_.push_back({label, shown(value)});
    json_[key] = value;
}

void report::flag(const std::string& label, const std::string& key, bool value) {
    rows_.push_back({label, value ? "yes" : "no"});
    json_[key] = value;
}

void report::seconds(const std::string& label, const std::string& key, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", value);
    rows_.push_back({label, text});
    // Milliseconds are all a wait or a pass can claim; JSON shows the shortest form of that.
    json_[key] = std::round(value * 1000.0) / 1000.0;
}

void report::numbers(const std::string& label, const std::string& key, const std::vector<long long>& values) {
    std::string human;
    for (std::size_t i = 0; i < values.size(); ++i) human += (i ? " " : "") + std::to_string(values[i]);
    rows_.push_back({label, human});
    json_[key] = values;
}

void report::bytes(const std::string& label, const std::string& key, const std::vector<uint8_t>& values) {
    std::string human;
    for (std::size_t i = 0; i < values.size(); ++i) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X", values[i]);
        human += (i ? " " : "") + std::string(text);
    }
    rows_.push_back({label, human});
    // A JSON array of numbers, not nlohmann's binary type.
    json_[key] = std::vector<unsigned>(values.begin(), values.end());
}

void report::print(bool json) const {
    if (json) {
        write_output(json_.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    } else {
        std::size_t width = 0;
        for (const auto& r : rows_) width = std::max(width, r.label.size());
        std::string text;
        for (const auto& r : rows_) text += r.label + std::string(width - r.label.size(), ' ') + "  " + r.human + "\n";
        write_output(text);
    }
}

// ---- session ------------------------------------------------------------------------------------

session::~session() {
    if (slot_ != 0) api_.close_usb_board(&slot_);
}

void session::begin_command(bool json) {
    out_ = report{};
    json_ = json;
    opened_this_command_ = false;
}

const board_api& session::api() {
    if (!loaded_) {
        std::string error;
        if (!load_board_api(api_, error)) fail(kNoBoard, error);
        loaded_ = true;
    }
    return api_;
}

intptr_t* session::slot() {
    if (slot_ == 0 && !opened_this_command_) {
        opened_this_command_ = true;
        slot_ = api().open_usb_board_seiko();
        if (slot_ == 0)
            fail(kNoBoard, "no board: \\\\.\\EZUSB-0 cannot be opened, or the board refused the opening write");
    }
    return &slot_;
}

void session::check(int32_t result, const std::string& what) {
    if (result == 0) fail(kBoardFailed, "the board failed " + what + "; the link was closed");
}

void session::check_open(const std::string& what) { check(slot_ != 0, what); }
