// The readers' view of a file: a window of bytes over a byte source that moves on as the readers
// consume it, so that a reader holds the record it reads and never the file. It counts the bytes
// it takes and refuses more than the limit; a read cut short by a signal asks the stop predicate
// and either stops the read or tries again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracekit.h"

namespace tracekit::detail {

// Thrown through a reader when its stop predicate said to stop.
struct read_stopped {};

// Thrown through a reader when the input cannot be read on: the error.
struct read_failed {
    std::string message;
};

// A file opened for reading: the source and what is known of the file.
struct opened_file {
    std::unique_ptr<byte_source> source;  // null when the file cannot be read; then `error` says why
    std::string error;
    bool regular = false;
};

opened_file open_for_reading(const std::string& path, const std::function<bool()>& stop);

class input {
public:
    // `name` is how errors name the input ("'trace.txt'"); more than `most` bytes is an error.
    input(std::unique_ptr<byte_source> source, std::string name, uint64_t most, std::function<bool()> stop);

    // The next `count` bytes, fewer only at the end of the input. Valid until the next call.
    std::string_view peek(std::size_t count);
    void consume(std::size_t count);
    // Moves on `count` bytes, reading past what is not needed; the bytes moved (fewer at the end).
    uint64_t skip(uint64_t count);
    // The offset of the next byte from the start of the input.
    uint64_t offset() const { return taken_ - (end_ - begin_); }
    bool at_end() { return peek(1).empty(); }

    struct line {
        std::string_view text;  // without the line end; empty for a line longer than asked
        uint64_t length = 0;    // the line's length without its line end
        bool ended = false;     // it ended in '\n' (else it is the last line of the input)
    };
    // The next line, without its '\n'; a line longer than `longest` bytes is read past and given
    // by its length alone. Nullopt at the end of the input.
    std::optional<line> next_line(std::size_t longest);

private:
    // Reads until `count` bytes are buffered or the input ends; false at the end.
    bool fill(std::size_t count);
    std::size_t read_some(char* out, std::size_t size);

    std::unique_ptr<byte_source> source_;
    std::string name_;
    uint64_t most_;
    std::function<bool()> stop_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0, end_ = 0;  // the bytes buffered and not consumed
    uint64_t taken_ = 0;               // bytes read from the source
    bool ended_ = false;
};

}  // namespace tracekit::detail
