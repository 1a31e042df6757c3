#include "numbers.h"

#include <optional>

#include "number_text.h"
#include "session.h"

bool read_number(const std::string& text, long long least, long long most, long long& value) {
    const std::optional<int64_t> number = boardlink::parse_signed(text, least, most);
    if (!number) return false;
    value = *number;
    return true;
}

long long parse_number(const std::string& text, long long least, long long most, const std::string& what) {
    long long value = 0;
    if (!read_number(text, least, most, value))
        usage_error(what + " must be a whole number from " + std::to_string(least) + " to " + std::to_string(most) +
                    ", not " + quoted(text));
    return value;
}
