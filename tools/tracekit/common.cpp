#include "common.h"

namespace tracekit::detail {

std::string hex(uint64_t value, unsigned digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    unsigned count = 1;
    while (count < 16 && (value >> (4 * count)) != 0) ++count;
    if (count < digits) count = digits;
    for (unsigned i = count; i-- > 0;) out += kDigits[(value >> (4 * i)) & 0xF];
    return out;
}

std::string shown(std::string_view text, std::size_t most) {
    std::string out;
    const std::size_t count = text.size() < most ? text.size() : most;
    for (std::size_t i = 0; i < count; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F) out += "\\x" + hex(c, 2);
        else out += static_cast<char>(c);
    }
    if (count < text.size()) out += "...";
    return out;
}

std::string register_text(uint16_t number) { return "0x" + hex(number, number <= 0xFF ? 2 : 4); }

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out += ' ';
        out += hex(bytes[i], 2);
    }
    return out;
}

std::string place(source_kind source, std::size_t at) {
    return (source == source_kind::trace ? "line " : "frame ") + std::to_string(at);
}

std::string call_signature(const call& c) {
    std::string text = c.name + "(";
    for (std::size_t i = 0; i < c.arguments.size(); ++i) text += (i != 0 ? ", " : "") + c.arguments[i];
    return text + ")";
}

const char* direction_text(const request& r) { return r.read ? "R" : "W"; }

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t year_of_era = y - era * 400;
    const int64_t day_of_year = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

void civil_from_days(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t day_of_era = z - era * 146097;
    const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    y = year_of_era + era * 400;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t mp = (5 * day_of_year + 2) / 153;
    d = day_of_year - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::string padded(int64_t value, unsigned width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    while (digits.size() < width) digits.insert(digits.begin(), '0');
    return value < 0 ? "-" + digits : digits;
}

}  // namespace

std::optional<int64_t> civil_to_us(int year, int month, int day, int hour, int minute, int second, int micro) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60 || micro > 999999 ||
        hour < 0 || minute < 0 || second < 0 || micro < 0)
        return std::nullopt;
    const int most = kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
    if (day > most) return std::nullopt;
    const int64_t days = days_from_civil(year, month, day);
    return ((days * 86400 + hour * 3600 + minute * 60 + second) * 1'000'000) + micro;
}

std::string iso_time(int64_t us) {
    int64_t seconds = us / 1'000'000;
    int64_t micro = us % 1'000'000;
    if (micro < 0) {
        micro += 1'000'000;
        --seconds;
    }
    int64_t days = seconds / 86400;
    int64_t of_day = seconds % 86400;
    if (of_day < 0) {
        of_day += 86400;
        --days;
    }
    int64_t y = 0, m = 0, d = 0;
    civil_from_days(days, y, m, d);
    return padded(y, 4) + "-" + padded(m, 2) + "-" + padded(d, 2) + "T" + padded(of_day / 3600, 2) + ":" +
           padded(of_day / 60 % 60, 2) + ":" + padded(of_day % 60, 2) + "." + padded(micro, 6) + "Z";
}

void put_u16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void put_u32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_u64(std::string& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace tracekit::detail
