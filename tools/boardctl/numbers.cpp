#include "numbers.h"

#include "session.h"

namespace {

int digit_value(char c, unsigned base) {
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

// The magnitude of `digits` in `base`, or false when it is empty, has another character or
// exceeds `most`.
bool parse_magnitude(const std::string& digits, unsigned base, unsigned long long most, unsigned long long& out) {
    if (digits.empty()) return false;
    unsigned long long value = 0;
    for (const char c : digits) {
        const int digit = digit_value(c, base);
        if (digit < 0) return false;
        const auto d = static_cast<unsigned long long>(digit);
        if (value > (most - d) / base) return false;
        value = value * base + d;
    }
    out = value;
    return true;
}

}  // namespace

bool read_number(const std::string& text, long long least, long long most, long long& value) {
    const bool negative = !text.empty() && text[0] == '-';
    std::string digits = negative ? text.substr(1) : text;
    unsigned base = 10;
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.erase(0, 2);
    }
    // The largest magnitude the range allows on this side of zero; beyond it the text is out of
    // range whatever it says, so the arithmetic never overflows.
    const unsigned long long limit = negative ? (least < 0 ? 0ull - static_cast<unsigned long long>(least) : 0)
                                              : (most > 0 ? static_cast<unsigned long long>(most) : 0);
    unsigned long long magnitude = 0;
    if (!parse_magnitude(digits, base, limit, magnitude)) return false;
    const long long number = negative ? static_cast<long long>(0ull - magnitude) : static_cast<long long>(magnitude);
    if (number < least || number > most) return false;
    value = number;
    return true;
}

long long parse_number(const std::string& text, long long least, long long most, const std::string& what) {
    long long value = 0;
    if (!read_number(text, least, most, value))
        usage_error(what + " must be a whole number from " + std::to_string(least) + " to " + std::to_string(most) +
                    ", not '" + text + "'");
    return value;
}
