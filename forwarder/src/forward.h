// The forwarder's pure part: how the job path is cut out of the command line, how the display
// language follows from the stored setting, and what the copy-data block holds. Nothing here
// touches the platform, so every rule is tested natively with tables of cases; the Win32 shell
// (shell.cpp) feeds it the command line, the lead bytes of the ANSI code page and the bytes
// of the setting, and hands its results to the system.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace forwarder {

// The bytes that open a double-byte character in the code page of the command line, indexed by
// byte value; empty for a single-byte code page.
using lead_byte_set = std::array<bool, 256>;

// The command tail: what follows the program name and the blanks behind it, up to the NUL.
// The program name ends at the first byte from 0x01 to 0x20 outside double quotes; every double
// quote passed switches the quoted state; a lead byte takes the byte after it along, unless that
// byte is the terminating NUL. Blanks at the end of the tail are kept. A null line has no tail.
std::string_view command_tail(const char* command_line, const lead_byte_set& lead_bytes);

// The job path: the tail without its first byte and, if anything is left, its last byte; neither
// byte is looked at (with the path in double quotes they are the quotes). An empty tail has no
// job path: nothing is forwarded. The path is a view into the tail.
std::optional<std::string_view> job_path(std::string_view tail);

// The job path copied into storage of the forwarder's own and followed by its NUL, as the
// copy-data block carries it. The storage is one block of the C heap: the program links no C++
// runtime. When memory is short the copy is empty and not ok().
class path_copy {
public:
    explicit path_copy(std::string_view path);
    ~path_copy();
    path_copy(const path_copy&) = delete;
    path_copy& operator=(const path_copy&) = delete;

    bool ok() const { return bytes_ != nullptr; }
    std::string_view path() const { return {bytes_, size_}; }  // a NUL follows it

private:
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

// The display language applied when the setting is missing or unusable: Chinese (PRC).
inline constexpr uint16_t kDefaultLanguage = 0x0804;

// The language identifier from the stored setting, read as a 4-byte little-endian buffer that
// starts out holding the default: a value of 1 to 4 bytes overwrites the buffer from its first
// byte, the rest keeps the default's bytes, and the language is the buffer's low 16 bits. No
// value (null), an empty value and a value longer than the buffer leave the default.
uint16_t display_language(const unsigned char* value, std::size_t size);

// The tags of the two copy-data messages, in the order they are sent.
inline constexpr uint64_t kFirstTag = 68;
inline constexpr uint64_t kSecondTag = 69;

// The fields of the copy-data block (the system's COPYDATASTRUCT: tag, byte count, data). One
// block serves both messages; only the tag changes between them.
struct copy_data {
    uint64_t tag;
    uint32_t size;     // the job path's length plus its terminating NUL
    const char* data;  // the job path's first byte; the NUL follows the path
};

// The block of the first message for `path`, which a NUL must follow and which must outlive both
// sends.
copy_data first_copy_data(std::string_view path);

}  // namespace forwarder
