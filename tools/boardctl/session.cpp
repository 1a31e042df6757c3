#include "session.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

void fail(int code, const std::string& message) { throw tool_error{code, message}; }

void usage_error(const std::string& message) { fail(kUsage, message); }

std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

file_handle open_input(const std::string& path, const std::string& what, input_kind kind) {
    namespace fs = std::filesystem;
    const std::string cannot = "cannot read '" + path + "': ";
    std::error_code error;
    const fs::file_status status = fs::status(fs::path(path), error);
    if (kind == input_kind::regular_file && error) fail(kFileError, cannot + error.message());
    if (!error && fs::is_directory(status)) fail(kFileError, cannot + "it is a directory, not " + what);
    if (kind == input_kind::regular_file && !fs::is_regular_file(status))
        fail(kFileError, cannot + "it is not a regular file");
    file_handle file(std::fopen(path.c_str(), "rb"));
    if (!file) fail(kFileError, cannot + std::strerror(errno));
    return file;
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
    rows_.push_back({label, value});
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
        const std::string line = json_.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        std::printf("%s\n", line.c_str());
    } else {
        std::size_t width = 0;
        for (const auto& r : rows_) width = std::max(width, r.label.size());
        for (const auto& r : rows_)
            std::printf("%-*s  %s\n", static_cast<int>(width), r.label.c_str(), r.human.c_str());
    }
    std::fflush(stdout);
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
