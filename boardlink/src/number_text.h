// Whole numbers as people write them, in the simulator's setting file, on boardctl's command line
// and in a trace: decimal digits (a leading zero is still decimal: 010 is ten, 08 is eight) or,
// where allowed, 0x or 0X and hexadecimal digits; an optional minus sign in front where the number
// may be signed. Nothing else on either side: no plus sign, no blanks. A number beyond its limit
// is refused, never wrapped or clamped.
//
// No exceptions and no allocation: the simulator, built without either, reads its settings with
// these, and tracekit and boardctl read with the same rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace boardlink {

enum class number_forms {
    decimal,         // digits only
    decimal_or_hex,  // digits, or 0x and hex digits
};

// The value of a digit in `base` (10 or 16), or -1.
constexpr int digit_value(char c, unsigned base) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

// The value of `digits` in `base`; none when they are empty, hold another character or exceed
// `most`. Each step checks the digit against `most` before the difference is taken, so nothing
// wraps and the value never passes `most`.
constexpr std::optional<uint64_t> digits_value(std::string_view digits, unsigned base, uint64_t most) {
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (const char c : digits) {
        const int digit = digit_value(c, base);
        if (digit < 0) return std::nullopt;
        const auto d = static_cast<uint64_t>(digit);
        if (d > most || value > (most - d) / base) return std::nullopt;
        value = value * base + d;
    }
    return value;
}

// A number of no sign, at most `most`.
constexpr std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t most,
                                                 number_forms forms = number_forms::decimal_or_hex) {
    if (forms == number_forms::decimal_or_hex && text.size() >= 2 && text[0] == '0' &&
        (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        return digits_value(text, 16, most);
    }
    return digits_value(text, 10, most);
}

// A number with an optional minus sign, within [least, most]. The digits are read up to the
// largest magnitude the range allows on their side of zero (the magnitude of INT64_MIN included).
constexpr std::optional<int64_t> parse_signed(std::string_view text, int64_t least, int64_t most,
                                              number_forms forms = number_forms::decimal_or_hex) {
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    const uint64_t limit = negative ? (least < 0 ? 0 - static_cast<uint64_t>(least) : 0)
                                    : (most > 0 ? static_cast<uint64_t>(most) : 0);
    const std::optional<uint64_t> magnitude = parse_unsigned(text, limit, forms);
    if (!magnitude) return std::nullopt;
    const auto value = negative ? static_cast<int64_t>(0 - *magnitude) : static_cast<int64_t>(*magnitude);
    if (value < least || value > most) return std::nullopt;
    return value;
}

}  // namespace boardlink
