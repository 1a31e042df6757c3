#include "forward.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace forwarder {

namespace {

constexpr unsigned char kQuote = 0x22;
constexpr unsigned char kLastBlank = 0x20;

}  // namespace

std::string_view command_tail(const char* command_line, const lead_byte_set& lead_bytes) {
    if (command_line == nullptr) return {};
    const auto* p = reinterpret_cast<const unsigned char*>(command_line);
    bool quoted = false;
    while (*p > kLastBlank || (*p != 0 && quoted)) {
        if (*p == kQuote) quoted = !quoted;
        // The trail byte of a double-byte character is never a quote or a blank of its own. A
        // lead byte right before the NUL has no trail byte, and the line ends there.
        if (lead_bytes[*p] && p[1] != 0) ++p;
        ++p;
    }
    while (*p != 0 && *p <= kLastBlank) ++p;
    return std::string_view(reinterpret_cast<const char*>(p));
}

std::optional<std::string_view> job_path(std::string_view tail) {
    if (tail.empty()) return std::nullopt;
    tail.remove_prefix(1);
    if (!tail.empty()) tail.remove_suffix(1);
    return tail;
}

path_copy::path_copy(std::string_view path) : bytes_(static_cast<char*>(std::malloc(path.size() + 1))) {
    if (bytes_ == nullptr) return;
    if (!path.empty()) std::memcpy(bytes_, path.data(), path.size());
    bytes_[path.size()] = '\0';
    size_ = path.size();
}

path_copy::~path_copy() { std::free(bytes_); }

uint16_t display_language(const unsigned char* value, std::size_t size) {
    std::array<unsigned char, 4> buffer{static_cast<unsigned char>(kDefaultLanguage & 0xFF),
                                        static_cast<unsigned char>(kDefaultLanguage >> 8), 0, 0};
    if (value != nullptr && size <= buffer.size()) std::memcpy(buffer.data(), value, size);
    return static_cast<uint16_t>(buffer[0] | buffer[1] << 8);
}

copy_data first_copy_data(std::string_view path) {
    // A path comes from a command line, which the system caps far below 4 GiB.
    return copy_data{kFirstTag, static_cast<uint32_t>(path.size() + 1), path.data()};
}

}  // namespace forwarder
