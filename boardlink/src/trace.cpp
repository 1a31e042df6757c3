#include "trace.h"

#include <cstring>

#include "boardlink_version.h"
#include "host.h"
#include "link.h"
#include "wire.h"

namespace boardlink::trace {

std::atomic<bool> enabled{false};

namespace {

constexpr uint32_t kMostShownBytes = 512;  // a driver line shows at most this many data bytes
constexpr uint32_t kPathSize = 1024;

intptr_t file = 0;
char file_path[kPathSize];
std::atomic<bool> write_failed{false};

// ---- Text without a formatting runtime ------------------------------------------------------------

// Appends to a fixed buffer; what does not fit is dropped, and the text always ends in a NUL.
// Each piece is one call that copies a run of bytes: the trace is in every build, and formatting
// must cost neither time on the traced path nor size in the shipped DLL.
class text {
public:
    text(char* out, uint32_t size) : out_(out), size_(size) { out_[0] = '\0'; }

    text& put(char c) { return append(&c, 1); }
    text& put(const char* s) { return append(s, static_cast<uint32_t>(std::strlen(s))); }

    [[gnu::noinline]] text& append(const char* s, uint32_t length) {
        const uint32_t room = size_ - 1 - used_;
        const uint32_t count = length < room ? length : room;
        std::memcpy(out_ + used_, s, count);
        used_ += count;
        out_[used_] = '\0';
        return *this;
    }
    [[gnu::noinline]] text& unsigned_number(uint64_t value, unsigned width = 1) {
        char digits[24];
        unsigned count = 0;
        do {
            digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (; count < width && count < sizeof digits; ++count) digits[sizeof digits - 1 - count] = '0';
        return append(digits + sizeof digits - count, count);
    }
    text& number(int64_t value) {
        if (value < 0) {
            put('-');
            // The magnitude of the most negative value does not fit the signed type.
            return unsigned_number(0 - static_cast<uint64_t>(value));
        }
        return unsigned_number(static_cast<uint64_t>(value));
    }
    [[gnu::noinline]] text& hex(uint64_t value, unsigned digits) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        char out[16];
        if (digits > sizeof out) digits = sizeof out;
        for (unsigned i = 0; i < digits; ++i) out[i] = kDigits[(value >> (4 * (digits - 1 - i))) & 0xF];
        return append(out, digits);
    }
    text& address(uint64_t value) {
        put("0x");
        unsigned digits = 1;
        while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
        return hex(value, digits);
    }
    // A float as a decimal with up to seven places (exact only where the float is) and, always, its
    // bits, which are exact: 3.0000002 (0x40400001).
    [[gnu::noinline]] text& real(float value) {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        const double d = static_cast<double>(value);
        if (d != d) {
            put("nan");
        } else if (d > 1e15 || d < -1e15) {
            put(d < 0 ? "-" : "").put("huge");
        } else {
            const double magnitude = d < 0 ? -d : d;
            auto whole = static_cast<uint64_t>(magnitude);
            auto fraction = static_cast<uint64_t>((magnitude - static_cast<double>(whole)) * 1e7 + 0.5);
            if (fraction >= 10'000'000) {
                ++whole;
                fraction -= 10'000'000;
            }
            if (d < 0) put('-');
            unsigned_number(whole);
            if (fraction != 0) {
                char places[8];
                for (int i = 6; i >= 0; --i) {
                    places[i] = static_cast<char>('0' + fraction % 10);
                    fraction /= 10;
                }
                int last = 6;
                while (last > 0 && places[last] == '0') --last;
                put('.');
                for (int i = 0; i <= last; ++i) put(places[i]);
            }
        }
        return put(" (0x").hex(bits, 8).put(')');
    }
    [[gnu::noinline]] text& bytes(const uint8_t* data, uint32_t count) {
        if (data == nullptr || count == 0) return put('-');
        static constexpr char kDigits[] = "0123456789ABCDEF";
        const uint32_t shown = count < kMostShownBytes ? count : kMostShownBytes;
        for (uint32_t i = 0; i < shown; ++i) {
            const char pair[3] = {' ', kDigits[data[i] >> 4], kDigits[data[i] & 0xF]};
            append(i == 0 ? pair + 1 : pair, i == 0 ? 2 : 3);
        }
        if (shown < count) put(" +").unsigned_number(count - shown).put(" more");
        return *this;
    }
    // UTC time with microseconds, e.g. 2026-12-15T05:11:59.123456Z.
    [[gnu::noinline]] text& time(uint64_t us) {
        const uint64_t seconds = us / 1'000'000;
        int64_t days = static_cast<int64_t>(seconds / 86400);
        const uint64_t of_day = seconds % 86400;
        // Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
        days += 719468;
        const int64_t era = days / 146097;
        const auto day_of_era = static_cast<uint64_t>(days - era * 146097);
        const uint64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
        const uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
        const uint64_t shifted_month = (5 * day_of_year + 2) / 153;
        const uint64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
        const uint64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
        const uint64_t year = year_of_era + static_cast<uint64_t>(era) * 400 + (month <= 2 ? 1 : 0);
        unsigned_number(year, 4).put('-').unsigned_number(month, 2).put('-').unsigned_number(day, 2);
        put('T').unsigned_number(of_day / 3600, 2).put(':').unsigned_number(of_day / 60 % 60, 2).put(':');
        return unsigned_number(of_day % 60, 2).put('.').unsigned_number(us % 1'000'000, 6).put('Z');
    }
    [[gnu::noinline]] text& thread() {
        return unsigned_number(host::process_id()).put('/').unsigned_number(host::thread_id());
    }

    uint32_t size() const { return used_; }

private:
    char* out_;
    uint32_t size_;
    uint32_t used_ = 0;
};

void report_trouble(const char* what, const char* reason) {
    char message[kPathSize + 512];
    text line(message, sizeof message);
    line.put("boardlink: ").put(what).put(" the trace file '").put(file_path).put("': ").put(reason);
    line.put("; the library goes on without a trace");
    host::report(message);
}

// Appends whole lines. The first failure turns the trace off and is reported, once.
void write_lines(const char* bytes, uint32_t size) {
    if (size == 0 || !on()) return;
    char reason[256];
    if (host::append(file, bytes, size, reason, sizeof reason)) return;
    enabled.store(false, std::memory_order_relaxed);
    if (!write_failed.exchange(true)) report_trouble("cannot write", reason);
}

// The body of a driver line (everything after the time and thread), for repeat detection.
uint32_t driver_body(char* out, uint32_t size, uint32_t code, const void* in, uint32_t in_size, const void* data_out,
                     uint32_t out_size, bool ok) {
    text line(out, size);
    const auto* input = static_cast<const uint8_t*>(in);
    const auto* output = static_cast<const uint8_t*>(data_out);
    line.put("driver\t").hex(code, 6).put('\t');
    if (code == wire::kVendorRequestCode && in_size == 10 && input != nullptr) {
        const bool read = input[0] == wire::kDirectionRead;
        line.hex(input[4], 2).put('\t').hex(static_cast<uint32_t>(input[6] | input[7] << 8), 4).put('\t');
        line.put(read ? 'R' : 'W').put('\t').unsigned_number(out_size).put('\t');
        line.bytes(!read || ok ? output : nullptr, out_size);
    } else if (code == wire::kDmaBeginCode) {
        line.put("-\t-\t-\t").unsigned_number(in_size).put('\t').bytes(input, in_size);
    } else {
        line.put("-\t-\t-\t").unsigned_number(out_size).put('\t').bytes(ok ? output : nullptr, out_size);
    }
    line.put('\t').put(ok ? "ok" : "failed");
    return line.size();
}

bool open_file(const char* path, const char* build) {
    const std::size_t length = std::strlen(path);
    if (length >= kPathSize) {
        std::memcpy(file_path, path, kPathSize - 1);
        file_path[kPathSize - 1] = '\0';
        report_trouble("cannot open", "the path is too long");
        return false;
    }
    std::memcpy(file_path, path, length + 1);
    char reason[256];
    file = host::open_append(path, reason, sizeof reason);
    if (file == 0) {
        report_trouble("cannot open", reason);
        return false;
    }
    if (!host::thread_value_create()) {
        host::close(file);
        file = 0;
        report_trouble("cannot open", "no thread-local storage is left");
        return false;
    }
    write_failed = false;
    trace_driver_calls(true);
    enabled.store(true, std::memory_order_relaxed);
    char header[512];
    text line(header, sizeof header);
    if (host::is_empty(file)) {
        line.put("# boardlink trace 1: time, process/thread, then\n");
        line.put("#   call <export> <arguments> <result> <slot after>\n");
        line.put("#   driver <code> <request> <register> <R|W> <length> <bytes> <ok|failed> [x<repeats>]\n");
    }
    line.time(host::wall_clock_us()).put('\t').thread().put("\tload\tboardlink ");
    line.put(BOARDLINK_VERSION_STRING).put(' ').put(build).put('\n');
    write_lines(header, line.size());
    return true;
}

}  // namespace

void start_from_environment(const char* build) noexcept {
    char path[kPathSize + 1];
    if (!host::environment("BOARDLINK_TRACE", path, sizeof path)) return;
    start(path, build);
}

void start(const char* path, const char* build) noexcept {
    if (on() || file != 0) return;
    open_file(path, build);
}

void stop() noexcept {
    enabled.store(false, std::memory_order_relaxed);
    trace_driver_calls(false);
    if (file != 0) {
        host::close(file);
        host::thread_value_destroy();
    }
    file = 0;
}

void driver_call(uint32_t code, const void* in, uint32_t in_size, const void* out, uint32_t out_size,
                 bool ok) noexcept {
    if (!on()) return;
    if (auto* current = static_cast<call*>(host::thread_value()); current != nullptr) {
        current->add_driver_line(code, in, in_size, out, out_size, ok);
        return;
    }
    // A driver call outside any export (none is made today): a line of its own.
    char body[2048];
    driver_body(body, sizeof body, code, in, in_size, out, out_size, ok);
    char line_text[2200];
    text line(line_text, sizeof line_text);
    line.time(host::wall_clock_us()).put('\t').thread().put('\t').put(body).put('\n');
    write_lines(line_text, line.size());
}

// ---- One export's lines ------------------------------------------------------------------------------

call::call(const char* name, const char* shape, const argument* arguments, int count) noexcept
    : name_(name), shape_(shape), arguments_(arguments), count_(count), start_us_(host::wall_clock_us()),
      previous_(host::thread_value()) {
    if (shape_[0] == 's' && count_ > 0) {
        slot_ = static_cast<intptr_t*>(const_cast<void*>(arguments_[0].pointer));
        slot_before_ = slot_ == nullptr ? 0 : std::atomic_ref<intptr_t>(*slot_).load(std::memory_order_relaxed);
    }
    last_body_[0] = '\0';
    host::set_thread_value(this);
}

call::~call() { host::set_thread_value(previous_); }

uint32_t call::format_call_line(char* out, uint32_t size, const char* result, const char* slot_after) const noexcept {
    text line(out, size);
    line.time(start_us_).put('\t').thread().put("\tcall\t").put(name_).put('\t');
    const char* shape = shape_;
    for (int i = 0; i < count_; ++i) {
        while (*shape == ' ') ++shape;
        const char kind = *shape != '\0' ? *shape++ : 'i';
        unsigned values = 0;
        while (*shape >= '0' && *shape <= '9') values = values * 10 + static_cast<unsigned>(*shape++ - '0');
        if (i != 0) line.put(", ");
        const argument& arg = arguments_[i];
        switch (kind) {
        case 's':
            if (slot_ == nullptr) line.put("null");
            else line.address(static_cast<uintptr_t>(slot_before_));
            break;
        case 'u': line.unsigned_number(static_cast<uint32_t>(arg.integer)); break;
        case 'f': line.real(arg.real); break;
        case 'o':
            if (arg.pointer == nullptr) line.put("null");
            else line.put("->").number(*static_cast<const int32_t*>(arg.pointer));
            break;
        case 'b':
            if (arg.pointer == nullptr) line.put("null");
            else line.put("->0x").hex(*static_cast<const uint8_t*>(arg.pointer), 2);
            break;
        case 'a':
        case 'r': {
            if (arg.pointer == nullptr) {
                line.put("null");
                break;
            }
            const auto* array = static_cast<const int32_t*>(arg.pointer);
            line.put(kind == 'r' ? "->[" : "[");
            for (unsigned v = 0; v < values; ++v) {
                if (v != 0) line.put(' ');
                line.number(array[v]);
            }
            line.put(']');
            break;
        }
        case 'p': line.address(reinterpret_cast<uintptr_t>(arg.pointer)); break;
        default: line.number(arg.integer); break;
        }
    }
    if (count_ == 0) line.put('-');
    line.put('\t').put(result).put('\t').put(slot_after).put('\n');
    return line.size();
}

void call::add_driver_line(uint32_t code, const void* in, uint32_t in_size, const void* out, uint32_t out_size,
                           bool ok) noexcept {
    char body[kLine];
    const uint32_t body_length = driver_body(body, sizeof body, code, in, in_size, out, out_size, ok);
    if (repeats_ != 0 && std::strcmp(body, last_body_) == 0) {
        // The same call again: the last line gets a repeat count instead of a copy.
        ++repeats_;
        text count(text_ + last_start_ + last_length_, kText - last_start_ - last_length_);
        count.put("\tx").unsigned_number(repeats_).put('\n');
        used_ = last_start_ + last_length_ + count.size();
        return;
    }
    char line_text[kLine + 64];
    text line(line_text, sizeof line_text);
    line.time(host::wall_clock_us()).put('\t').thread().put('\t');
    const uint32_t head = line.size();
    line.put(body);
    if (used_ + line.size() + 16 > kText) flush_pending();
    std::memcpy(text_ + used_, line_text, line.size());
    last_start_ = used_;
    last_length_ = head + body_length;  // the line without its line break
    used_ += line.size();
    text_[used_++] = '\n';
    std::memcpy(last_body_, body, body_length + 1);
    repeats_ = 1;
}

// The driver lines outgrew the buffer: the call line goes out now, with "..." for what is not
// known yet, followed by the lines so far; a return line will end the call.
void call::flush_pending() noexcept {
    uint32_t from = kHead;
    if (!pending_) {
        char head[kHead];
        const uint32_t length = format_call_line(head, sizeof head, "...", "...");
        from = kHead - length;
        std::memcpy(text_ + from, head, length);
        pending_ = true;
    }
    write_lines(text_ + from, used_ - from);
    used_ = kHead;
    repeats_ = 0;
    last_body_[0] = '\0';
}

void call::finish(int64_t result, bool handle_result) noexcept {
    char result_text[32];
    text shown_result(result_text, sizeof result_text);
    if (handle_result) shown_result.address(static_cast<uint64_t>(result));
    else shown_result.number(result);
    char slot_text[32];
    text slot_after(slot_text, sizeof slot_text);
    if (shape_[0] != 's') slot_after.put('-');
    else if (slot_ == nullptr) slot_after.put("null");
    else
        slot_after.address(static_cast<uintptr_t>(std::atomic_ref<intptr_t>(*slot_).load(std::memory_order_relaxed)));

    if (pending_) {
        // The driver lines may have left too little room for the whole return line.
        if (kText - used_ < kHead) flush_pending();
        text ending(text_ + used_, kText - used_);
        ending.time(host::wall_clock_us()).put('\t').thread().put("\treturn\t").put(name_).put("\t-\t");
        ending.put(result_text).put('\t').put(slot_text).put('\n');
        used_ += ending.size();
        write_lines(text_ + kHead, used_ - kHead);
        return;
    }
    char head[kHead];
    const uint32_t length = format_call_line(head, sizeof head, result_text, slot_text);
    const uint32_t from = kHead - length;
    std::memcpy(text_ + from, head, length);
    write_lines(text_ + from, used_ - from);
}

}  // namespace boardlink::trace
