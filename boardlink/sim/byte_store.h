// Byte strings for the simulated board's memory, kept in the C heap with no C++ runtime behind
// them, so the simulator DLL carries no exception machinery. A failed allocation is reported as
// false and leaves the container as it was: the simulated driver then fails that one request, as
// a device out of memory would, instead of ending the host process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

namespace boardsim {

// One owned run of bytes.
class byte_buffer {
public:
    byte_buffer() = default;
    ~byte_buffer();
    byte_buffer(byte_buffer&& other) noexcept;
    byte_buffer& operator=(byte_buffer&& other) noexcept;
    byte_buffer(const byte_buffer&) = delete;
    byte_buffer& operator=(const byte_buffer&) = delete;

    // Replaces the content with `size` bytes at `bytes` (zeros when `bytes` is null).
    bool assign(const uint8_t* bytes, std::size_t size);

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<const uint8_t> view() const { return {data_, size_}; }

private:
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Byte strings by a 32-bit key, in one array sorted by key: a board holds a few dozen such
// contents, and even a fuzzer's few thousand are found by binary search.
class byte_store {
public:
    byte_store() = default;
    ~byte_store();
    byte_store(byte_store&& other) noexcept;
    byte_store& operator=(byte_store&& other) noexcept;
    byte_store(const byte_store&) = delete;
    byte_store& operator=(const byte_store&) = delete;

    // Stores the bytes under `key`, replacing what was there.
    bool put(uint32_t key, const uint8_t* bytes, std::size_t size);
    bool put(uint32_t key, std::span<const uint8_t> bytes) { return put(key, bytes.data(), bytes.size()); }

    // Whether anything is stored under `key`, and what.
    bool contains(uint32_t key) const;
    std::span<const uint8_t> get(uint32_t key) const;  // empty when nothing is stored

    void clear();
    std::size_t count() const { return count_; }

    // The stored keys in ascending order, one at a time.
    uint32_t key_at(std::size_t index) const { return entries_[index].key; }

private:
    // Plain data, so the array can grow with realloc-style copies.
    struct entry {
        uint32_t key;
        std::size_t size;
        uint8_t* bytes;
    };
    std::size_t position(uint32_t key) const;  // the first entry whose key is not below `key`

    entry* entries_ = nullptr;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
};


// A list of plain values in the C heap, for the setting file's lists (faults, timed changes). A
// failed allocation is reported as false and leaves the list as it was.
template <typename T>
class plain_list {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    plain_list() = default;
    ~plain_list() { std::free(items_); }
    plain_list(plain_list&& other) noexcept
        : items_(std::exchange(other.items_, nullptr)), count_(std::exchange(other.count_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    plain_list& operator=(plain_list&& other) noexcept {
        if (this != &other) {
            std::free(items_);
            items_ = std::exchange(other.items_, nullptr);
            count_ = std::exchange(other.count_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    plain_list(const plain_list&) = delete;
    plain_list& operator=(const plain_list&) = delete;

    bool push(const T& item) {
        if (count_ == capacity_) {
            const std::size_t grown = capacity_ == 0 ? 4 : capacity_ * 2;
            auto* larger = static_cast<T*>(std::realloc(static_cast<void*>(items_), grown * sizeof(T)));
            if (larger == nullptr) return false;
            items_ = larger;
            capacity_ = grown;
        }
        std::memcpy(static_cast<void*>(items_ + count_), &item, sizeof(T));
        ++count_;
        return true;
    }
    std::size_t size() const { return count_; }
    T& operator[](std::size_t index) { return items_[index]; }
    const T& operator[](std::size_t index) const { return items_[index]; }

private:
    T* items_ = nullptr;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace boardsim
