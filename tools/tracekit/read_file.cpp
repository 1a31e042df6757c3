// Reading a file of either kind, told apart by its first bytes.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common.h"
#include "tracekit.h"

namespace tracekit {
namespace {

bool is_capture(std::string_view bytes) {
    if (bytes.size() < 4) return false;
    const detail::byte_reader le(bytes, false), be(bytes, true);
    if (le.u32(0) == detail::kPcapngSectionHeader) return true;
    for (const uint32_t magic : {detail::kPcapMagicMicro, detail::kPcapMagicNano})
        if (le.u32(0) == magic || be.u32(0) == magic) return true;
    return false;
}

read_result failure(std::string message) {
    read_result r;
    r.errors.push_back({0, 0, std::move(message)});
    return r;
}

}  // namespace

read_result read_bytes(std::string_view bytes) {
    if (bytes.empty()) return failure("the file is empty");
    if (is_capture(bytes)) return read_capture(bytes);
    // A trace is text: it begins with its header comment, a time, or a byte order mark.
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (first != '#' && first != 0xEF && !(first >= '0' && first <= '9') && first != '\r' && first != '\n') {
        std::string shown;
        for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
            shown += (i != 0 ? " " : "") + detail::hex(static_cast<uint8_t>(bytes[i]), 2);
        return failure("neither a boardlink trace nor a pcap or pcapng capture (it begins " + shown + ")");
    }
    return read_trace(bytes);
}

read_result read_file(const std::string& path, const read_options& options) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return failure("cannot open '" + path + "': " + std::strerror(errno));
    std::string bytes;
    char chunk[65536];
    bool too_large = false;
    std::size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) != 0) {
        if (bytes.size() + count > options.max_file_bytes) {
            too_large = true;
            break;
        }
        bytes.append(chunk, count);
    }
    const bool failed = std::ferror(file) != 0;
    const int reason = errno;  // before fclose, which may set it again
    std::fclose(file);
    if (too_large)
        return failure("'" + path + "' is larger than " + std::to_string(options.max_file_bytes) + " bytes, the most read");
    if (failed) return failure("cannot read '" + path + "': " + std::strerror(reason));
    return read_bytes(bytes);
}

std::string describe(const std::string& path, const problem& p) {
    if (p.line != 0) return path + ":" + std::to_string(p.line) + ": " + p.message;
    if (p.offset != 0) return path + ": byte " + std::to_string(p.offset) + " (0x" + detail::hex(p.offset, 1) + "): " + p.message;
    return path + ": " + p.message;
}

}  // namespace tracekit
