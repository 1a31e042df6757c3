#include "input.h"

#include <algorithm>
#include <cstring>

namespace tracekit::detail {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

input::input(std::unique_ptr<byte_source> source, std::string name, uint64_t most, std::function<bool()> stop)
    : source_(std::move(source)), name_(std::move(name)), most_(most), stop_(std::move(stop)) {}

std::size_t input::read_some(char* out, std::size_t size) {
    // One byte past the limit tells a file larger than the limit from one of exactly its size.
    if (taken_ > most_) throw read_failed{name_ + " is larger than " + std::to_string(most_) + " bytes, the most read"};
    if (most_ - taken_ < size) size = static_cast<std::size_t>(most_ - taken_ + 1);
    while (true) {
        std::string error;
        bool interrupted = false;
        const std::size_t got = source_->read(out, size, error, interrupted);
        if (got != 0) {
            taken_ += got;
            if (taken_ > most_)
                throw read_failed{name_ + " is larger than " + std::to_string(most_) + " bytes, the most read"};
            return got;
        }
        if (interrupted) {
            if (stop_ && stop_()) throw read_stopped{};
            continue;
        }
        if (!error.empty()) throw read_failed{"cannot read " + name_ + ": " + error};
        return 0;
    }
}

bool input::fill(std::size_t count) {
    while (end_ - begin_ < count) {
        if (ended_) return false;
        if (begin_ != 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        const std::size_t want = std::max(count - end_, kChunk);
        if (buffer_.size() < end_ + want) buffer_.resize(end_ + want);
        const std::size_t got = read_some(buffer_.data() + end_, want);
        if (got == 0) ended_ = true;
        end_ += got;
    }
    return true;
}

std::string_view input::peek(std::size_t count) {
    fill(count);
    return {buffer_.data() + begin_, std::min(count, end_ - begin_)};
}

void input::consume(std::size_t count) { begin_ += std::min(count, end_ - begin_); }

uint64_t input::skip(uint64_t count) {
    uint64_t moved = 0;
    while (moved < count) {
        if (begin_ == end_ && !fill(1)) break;
        const auto step = static_cast<std::size_t>(std::min<uint64_t>(count - moved, end_ - begin_));
        begin_ += step;
        moved += step;
    }
    return moved;
}

std::optional<input::line> input::next_line(std::size_t longest) {
    std::size_t scanned = 0;
    while (true) {
        const char* from = buffer_.data() + begin_;
        if (const void* found = end_ - begin_ > scanned ? std::memchr(from + scanned, '\n', end_ - begin_ - scanned) : nullptr) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(found) - from);
            line l{std::string_view(from, length), length, true};
            begin_ += length + 1;
            return l;
        }
        scanned = end_ - begin_;
        if (scanned > longest) break;
        if (!fill(scanned + 1)) {  // the input ended; the buffer may have moved
            if (scanned == 0) return std::nullopt;
            line l{std::string_view(buffer_.data() + begin_, scanned), scanned, false};
            begin_ = end_;
            return l;
        }
    }
    // Too long to keep: read past it, counting; a CR before the line end is no part of it.
    uint64_t length = 0;
    char last = 0;
    while (true) {
        const char* from = buffer_.data() + begin_;
        if (const void* found = end_ != begin_ ? std::memchr(from, '\n', end_ - begin_) : nullptr) {
            const auto rest = static_cast<std::size_t>(static_cast<const char*>(found) - from);
            if (rest != 0) last = from[rest - 1];
            begin_ += rest + 1;
            return line{{}, length + rest - (last == '\r' ? 1 : 0), true};
        }
        length += end_ - begin_;
        if (end_ != begin_) last = buffer_[end_ - 1];
        begin_ = end_;
        if (!fill(1)) return line{{}, length, false};
    }
}

}  // namespace tracekit::detail
