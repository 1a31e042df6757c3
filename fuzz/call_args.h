// The arguments of one export call, decoded from the fuzz input, and the table of exports the
// fuzzer drives.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace boardfuzz {

// Argument values are taken from the input: often one of the values where encodings wrap, cut
// or divide (0, -1, 256, 406436, INT_MIN, NaN, ...), otherwise any bit pattern. Every buffer is a
// heap block of exactly the size the export requires, so AddressSanitizer sees any access past it.
class call_args {
public:
    explicit call_args(FuzzedDataProvider& input);

    // Int arguments 0 to 3.
    int32_t i(std::size_t n) const { return ints_[n % ints_.size()]; }
    uint32_t u() const { return static_cast<uint32_t>(ints_[3]); }
    float f() const { return real_; }

    // An array of `count` ints, filled from the input; the fuzzer checks that an export that
    // fails leaves it as it was.
    int32_t* values(std::size_t count);
    uint8_t* byte();
    int32_t* word();

    // A buffer for a transfer of `length` bytes. A length that no control transfer can carry
    // (negative, or beyond 16 bits) is refused by the driver before it touches any buffer; such
    // calls get a buffer of one byte.
    void* buffer(int32_t length);

    bool values_changed() const { return values_ != values_before_; }

private:
    std::array<int32_t, 4> ints_{};
    float real_ = 0;
    std::vector<int32_t> given_values_;
    std::vector<int32_t> values_;
    std::vector<int32_t> values_before_;
    std::vector<uint8_t> byte_;
    std::vector<int32_t> word_;
    std::vector<uint8_t> buffer_;
};

// What the fuzzer holds an export to, beyond running without a crash or undefined behaviour. In
// every rule but `opens`, a closed slot (0, or a null slot address) makes the export send nothing
// at all, every control request goes out under the request lock on the slot's handle, and the
// export leaves the slot as it was or clears it.
enum class rule {
    does_nothing,   // sends nothing, leaves the slot alone, returns 1
    sends_nothing,  // sends nothing and leaves the slot alone (constants, stored settings)
    convention,     // stops at its first failed request; returns 0 exactly when the slot was
                    // closed or a request failed, and then the slot is 0 and the handle closed;
                    // otherwise the slot is unchanged
    value_result,   // as convention, but 0 is also a value: a 0 with no failed request leaves
                    // the board open
    own,            // failure handling of its own: only the closed-slot and lock rules hold
    opens,          // open_usb_board_seiko: only the opening write, on a new handle
    closes,         // close_usb_board: sends nothing, leaves the slot 0
};

struct export_row {
    const char* name;
    rule holds;
    int64_t (*call)(intptr_t* slot, call_args& args);
};

// Every export of the library, one row each.
extern const export_row kExports[];
extern const std::size_t kExportCount;

}  // namespace boardfuzz
