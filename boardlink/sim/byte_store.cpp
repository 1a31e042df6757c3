#include "byte_store.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace boardsim {

// ---- byte_buffer --------------------------------------------------------------------------------

byte_buffer::~byte_buffer() { std::free(data_); }

byte_buffer::byte_buffer(byte_buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

byte_buffer& byte_buffer::operator=(byte_buffer&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool byte_buffer::assign(const uint8_t* bytes, std::size_t size) {
    uint8_t* fresh = nullptr;
    if (size != 0) {
        // Zeros come from calloc, which leaves untouched pages to the system: a large shared
        // buffer costs nothing until it is written.
        fresh = static_cast<uint8_t*>(bytes != nullptr ? std::malloc(size) : std::calloc(size, 1));
        if (fresh == nullptr) return false;
        if (bytes != nullptr) std::memcpy(fresh, bytes, size);
    }
    std::free(data_);
    data_ = fresh;
    size_ = size;
    return true;
}

// ---- byte_store ---------------------------------------------------------------------------------

byte_store::~byte_store() { clear(); }

byte_store::byte_store(byte_store&& other) noexcept
    : entries_(std::exchange(other.entries_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

byte_store& byte_store::operator=(byte_store&& other) noexcept {
    if (this != &other) {
        clear();
        entries_ = std::exchange(other.entries_, nullptr);
        count_ = std::exchange(other.count_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void byte_store::clear() {
    for (std::size_t i = 0; i < count_; ++i) std::free(entries_[i].bytes);
    std::free(entries_);
    entries_ = nullptr;
    count_ = capacity_ = 0;
}

std::size_t byte_store::position(uint32_t key) const {
    std::size_t low = 0, high = count_;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (entries_[middle].key < key) low = middle + 1;
        else high = middle;
    }
    return low;
}

bool byte_store::contains(uint32_t key) const {
    const std::size_t at = position(key);
    return at < count_ && entries_[at].key == key;
}

std::span<const uint8_t> byte_store::get(uint32_t key) const {
    const std::size_t at = position(key);
    if (at < count_ && entries_[at].key == key) return {entries_[at].bytes, entries_[at].size};
    return {};
}

bool byte_store::put(uint32_t key, const uint8_t* bytes, std::size_t size) {
    uint8_t* content = nullptr;
    if (size != 0) {
        content = static_cast<uint8_t*>(std::malloc(size));
        if (content == nullptr) return false;
        if (bytes != nullptr) std::memcpy(content, bytes, size);
        else std::memset(content, 0, size);
    }
    const std::size_t at = position(key);
    if (at < count_ && entries_[at].key == key) {
        std::free(entries_[at].bytes);
        entries_[at].bytes = content;
        entries_[at].size = size;
        return true;
    }
    if (count_ == capacity_) {
        const std::size_t grown = capacity_ == 0 ? 16 : capacity_ * 2;
        auto* larger = static_cast<entry*>(std::malloc(grown * sizeof(entry)));
        if (larger == nullptr) {
            std::free(content);
            return false;
        }
        if (count_ != 0) std::memcpy(larger, entries_, count_ * sizeof(entry));
        std::free(entries_);
        entries_ = larger;
        capacity_ = grown;
    }
    std::memmove(entries_ + at + 1, entries_ + at, (count_ - at) * sizeof(entry));
    entries_[at] = entry{key, size, content};
    ++count_;
    return true;
}

}  // namespace boardsim
