#include "trace.h"

#include <cstring>

#include "boardlink.h"
#include "boardlink_version.h"
#include "platform.h"
#include "wire.h"

namespace boardlink::trace {

std::atomic<uint8_t> enabled{0};
void (*write_watch)() noexcept = nullptr;

namespace {

// A driver line shows at most this many data bytes; one written while every buffer is taken, fewer.
constexpr uint32_t kMostShownBytes = 512;
constexpr uint32_t kFewShownBytes = 16;
// A control transfer's wLength is 16 bits: a write of more cannot have been sent, so its bytes are
// not shown (nor read).
constexpr uint32_t kLongestTransfer = 0xFFFF;

// The buffers the traced exports gather their lines in: taken by one call at a time, without a
// lock, and in static storage, so a traced export needs no heap and little stack. A host with more
// threads inside traced exports at once than there are buffers has its further calls written a
// line at a time from the call's own small buffer.
constexpr int kBuffers = 32;
constexpr uint32_t kBufferBytes = 8192;
constinit std::atomic<bool> buffer_taken[kBuffers] = {};
char buffers[kBuffers][kBufferBytes];

// The room a call line or a return line can take (24 ints of ten digits and a sign, the longest
// export name, a 64-bit slot and result, the time and the thread, the duration and the reason:
// under 500 bytes), the room one driver line's time and thread can take, and a run's repeat count
// and last time.
constexpr uint32_t kCallLineRoom = 512;
constexpr uint32_t kLineHeadRoom = 64;
constexpr uint32_t kRepeatRoom = 48;
// One driver line: its fields, its bytes as hex pairs, "+N more" and "(returned N of L)".
constexpr uint32_t driver_line_room(uint32_t shown_bytes) { return kLineHeadRoom + 128 + 3 * shown_bytes; }
// What must be free before a driver call: its line, then the call line or a return line.
constexpr uint32_t kRoomBeforeCall = kRepeatRoom + driver_line_room(kMostShownBytes) + kCallLineRoom;

constexpr uint32_t kPathBytes = 4096;
intptr_t file = 0;
char file_path[kPathBytes];
std::atomic<bool> write_failed{false};
// The simulated board's host checks read each export and its arguments from the trace: while they
// run, a failed write ends the file's writes but not the trace (keep_recording).
std::atomic<bool> recording_kept{false};
// Writers between their look at the flag and the end of their write: stop() closes the file only
// when there is none.
std::atomic<int> writers{0};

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
    // At most `most` of the `count` bytes, then "+N more" for the rest.
    [[gnu::noinline]] text& bytes(const uint8_t* data, uint32_t count, uint32_t most) {
        if (data == nullptr || count == 0) return put('-');
        static constexpr char kDigits[] = "0123456789ABCDEF";
        const uint32_t shown = count < most ? count : most;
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
    [[gnu::noinline]] text& thread() { return thread(platform::thread_id()); }
    text& thread(uint32_t id) { return unsigned_number(platform::process_id()).put('/').unsigned_number(id); }

    uint32_t size() const { return used_; }

private:
    char* out_;
    uint32_t size_;
    uint32_t used_ = 0;
};

void report(const char* const* pieces, int count) {
    if (write_watch != nullptr) write_watch();
    platform::report(pieces, count);
}

void report_trouble(const char* what, const char* reason) {
    const char* pieces[] = {"boardlink: ", what, " the trace file '", file_path, "': ", reason,
                            "; the library goes on without a trace"};
    report(pieces, sizeof pieces / sizeof pieces[0]);
}

// Appends whole lines. The first failure is reported, once, and nothing more is written: it turns
// the trace off, or, while the recording is kept for the host checks, leaves it recording calls.
void write_lines(const char* bytes, uint32_t size) {
    if (size == 0) return;
    writers.fetch_add(1);
    if (!on() || write_failed.load(std::memory_order_relaxed)) {
        writers.fetch_sub(1);
        return;
    }
    if (write_watch != nullptr) write_watch();
    char reason[128];
    const bool written = platform::append(file, bytes, size, reason, sizeof reason);
    if (!written && !recording_kept.load(std::memory_order_relaxed))
        enabled.fetch_and(static_cast<uint8_t>(~kTracing), std::memory_order_relaxed);
    writers.fetch_sub(1);
    if (!written && !write_failed.exchange(true)) report_trouble("cannot write", reason);
}

// The body of a driver line (everything after the time and thread), for repeat detection.
uint32_t driver_body(char* out, uint32_t size, uint32_t most_shown, uint32_t code, const void* in, uint32_t in_size,
                     const void* data_out, uint32_t out_size, uint32_t returned, bool ok) {
    text line(out, size);
    const auto* input = static_cast<const uint8_t*>(in);
    const auto* output = static_cast<const uint8_t*>(data_out);
    line.put("driver\t").hex(code, 6).put('\t');
    // A read's answer: the bytes the driver reports it returned, never more than the buffer.
    const auto answer = [&] {
        const uint32_t count = returned < out_size ? returned : out_size;
        if (!ok || output == nullptr || out_size == 0) {
            line.put('-');
            return;
        }
        if (count == out_size) {
            line.bytes(output, count, most_shown);
            return;
        }
        if (count != 0) line.bytes(output, count, most_shown).put(' ');
        line.put("(returned ").unsigned_number(count).put(" of ").unsigned_number(out_size).put(')');
    };
    if (code == wire::kVendorRequestCode && in_size == 10 && input != nullptr) {
        const bool read = input[0] == wire::kDirectionRead;
        line.hex(input[4], 2).put('\t').hex(static_cast<uint32_t>(input[6] | input[7] << 8), 4).put('\t');
        line.put(read ? 'R' : 'W').put('\t').unsigned_number(out_size).put('\t');
        if (read) answer();
        else line.bytes(out_size <= kLongestTransfer ? output : nullptr, out_size, most_shown);
    } else if (code == wire::kDmaBeginCode) {
        line.put("-\t-\t-\t").unsigned_number(in_size).put('\t').bytes(input, in_size, most_shown);
    } else {
        line.put("-\t-\t-\t").unsigned_number(out_size).put('\t');
        answer();
    }
    line.put('\t').put(ok ? "ok" : "failed");
    return line.size();
}

// A call or return line's end: "\t<N>us", then "\t<reason>" when there is one.
void put_outcome(text& line, uint64_t duration_us, uint32_t reason, uint32_t error);

void forget_other_threads() noexcept;

bool open_file(const char* path, const char* build) {
    const std::size_t length = std::strlen(path);
    const uint32_t longest = platform::longest_path() < kPathBytes - 1 ? platform::longest_path() : kPathBytes - 1;
    if (length > longest) {
        char sizes[64];
        text reason(sizes, sizeof sizes);
        reason.put("the path is ").unsigned_number(length).put(" bytes long; this system's file calls take at most ");
        reason.unsigned_number(longest);
        const char* pieces[] = {"boardlink: cannot open the trace file: ", sizes,
                                "; the library goes on without a trace"};
        report(pieces, 3);
        return false;
    }
    std::memmove(file_path, path, length + 1);  // the path may already be there
    char reason[256];
    platform::file_end end = platform::file_end::line_end;
    file = platform::open_append(path, end, reason, sizeof reason);
    if (file == 0) {
        report_trouble("cannot open", reason);
        return false;
    }
    if (!platform::thread_value_create(thread_ends)) {
        platform::close_file(file);
        file = 0;
        report_trouble("cannot open", "no thread-local storage is left");
        return false;
    }
    platform::in_fork_child(forget_other_threads);
    write_failed = false;
    enabled.fetch_or(kTracing, std::memory_order_relaxed);
    char header[768];
    text line(header, sizeof header);
    // A line cut off by a full disk in an earlier session is ended, so this session's lines are whole.
    if (end == platform::file_end::torn) line.put('\n');
    if (end == platform::file_end::empty) {
        line.put("# boardlink trace 2: time, process/thread, then\n");
        line.put("#   call <export> <arguments> <result> <slot after> <microseconds>us [<failure reason>]\n");
        line.put("#   driver <code> <request> <register> <R|W> <length> <bytes> <ok|failed> [x<repeats> <last time>]\n");
        line.put("#   return <export> - <result> <slot after> <microseconds>us [<failure reason>]\n");
        line.put("#   repeat <count> <first time> <microseconds>us: the thread's last call again <count> times, from\n");
        line.put("#     <first time> to this line's time, taking that long in all\n");
    }
    line.time(platform::wall_clock_us()).put('\t').thread().put("\tload\tboardlink ");
    line.put(BOARDLINK_VERSION_STRING).put(' ').put(build).put('\n');
    write_lines(header, line.size());
    return true;
}

// ---- Runs of identical calls ---------------------------------------------------------------------

// A host that polls writes the same call again and again. A call whose lines, times and durations
// aside, are those of the previous call written by the same thread is not written again: it is
// counted, and a repeat line says how many there were, when, and how long they took in all:
//
//   <time of the last of them> <pid>/<tid> repeat <count> <time of the first of them> <N>us
//
// It is written when the run ends (the thread's next different call, the thread's end, the trace
// stopped, the library unloaded or the process ending without unloading it) and, while the run goes
// on, once a second of the system's clock or of the board's, whichever moves first, so a host
// killed while it polls loses at most a second of its count. Only calls that completed without a
// failure are folded; the result is part of the text, so a call that returns something else ends
// the run. Each thread's run is kept in a fixed table (no heap), its home entry picked by a hash of
// the thread's id, each entry behind its own lock, which only its thread, a thread that finds the
// table full and takes an entry over, stop() and the process's end ever take, never for long: a
// thread writes its own repeat line after it has let its entry go. The others write a line for
// another thread's run while they hold its entry, so that the thread cannot write a line of its
// own before that one.
constexpr uint32_t kRunThreads = 64;
constexpr uint32_t kRunKeyBytes = 1024;  // a call with longer lines is never folded
constexpr uint64_t kRunLineEveryUs = 1'000'000;
constexpr uint32_t kRepeatLineRoom = 160;
// A call's buffer has this much room past its lines when they are done (kRoomBeforeCall): its
// thread's repeat line is made there.
static_assert(kRepeatLineRoom <= kCallLineRoom);

struct run_state {
    std::atomic<bool> busy{false};
    bool used = false;
    uint32_t process = 0;     // a child of fork does not take its parent's runs
    uint32_t thread = 0;
    uint32_t key_length = 0;  // 0: no call to repeat
    uint32_t count = 0;       // calls folded since the run's last line
    uint64_t first_us = 0;    // the first and last of them, and their durations summed
    uint64_t last_us = 0;
    uint64_t duration_us = 0;
    uint64_t line_us = 0;     // when the run last had a line, on the system's clock and the board's
    uint64_t line_board_us = 0;
    char key[kRunKeyBytes] = {};
    char line[kRepeatLineRoom] = {};  // a line written for the run by another thread, under its lock
};
constinit run_state runs[kRunThreads];

// Where a thread's search of a table of 2^bits entries begins. Windows gives thread ids in
// multiples of 4 and Linux in sequence: taken modulo the size, ids would crowd onto a few homes, so
// they are spread by a multiplicative (Fibonacci) hash, wrapping by definition in 32 bits.
template <unsigned Bits>
uint32_t home_of(uint32_t id) {
    static_assert(Bits > 0 && Bits < 32);
    return static_cast<uint32_t>(id * 0x9E3779B1u) >> (32 - Bits);
}
constexpr unsigned kRunBits = 6;
static_assert(kRunThreads == 1u << kRunBits);

bool try_lock(run_state& run) {
    return !run.busy.load(std::memory_order_relaxed) && !run.busy.exchange(true, std::memory_order_acquire);
}
// A thread that finds an entry taken tries again, and after a few tries lets other threads run
// (platform::back_off): a holder stopped on a busy core gets the core back rather than have a
// waiter spin it.
[[gnu::noinline, gnu::cold]] void lock_when_taken(run_state& run) {
    for (uint32_t attempt = 0; !try_lock(run); ++attempt) platform::back_off(attempt);
}
void lock(run_state& run) {
    if (!try_lock(run)) [[unlikely]]
        lock_when_taken(run);
}
void unlock(run_state& run) { run.busy.store(false, std::memory_order_release); }

// The run's repeat line for the calls counted since its last line, made in `out`, which holds
// kRepeatLineRoom bytes; the count starts over. Its length, 0 when nothing was counted. Called with
// the entry locked.
uint32_t take_repeat_line(run_state& run, char* out) {
    if (run.count == 0) return 0;
    text line(out, kRepeatLineRoom);
    line.time(run.last_us > run.first_us ? run.last_us : run.first_us).put('\t').thread(run.thread);
    line.put("\trepeat\t").unsigned_number(run.count).put('\t').time(run.first_us).put('\t');
    line.unsigned_number(run.duration_us).put("us\n");
    run.count = 0;
    run.duration_us = 0;
    return line.size();
}

// Another thread's repeat line, written while its entry is locked.
void write_repeat_line_held(run_state& run) { write_lines(run.line, take_repeat_line(run, run.line)); }

// The calling thread's own repeat line, when `line_due`, then its entry unlocked: the line is made in
// `room` (past the lines of the call, kRepeatLineRoom bytes or null) and written once the entry is
// free. Without the room it is made in the entry and written first.
void release_own_run(run_state& run, bool line_due, char* room) {
    if (line_due && room == nullptr) write_repeat_line_held(run);
    const uint32_t length = line_due && room != nullptr ? take_repeat_line(run, room) : 0;
    unlock(run);
    write_lines(room, length);
}

void claim(run_state& run, uint32_t thread, uint32_t process) {
    run.used = true;
    run.thread = thread;
    run.process = process;
    run.key_length = 0;
    run.count = 0;
    run.duration_us = 0;
    // Natively, the thread's end is made known to the trace (thread_ends) from now on.
    platform::watch_thread_end();
}

// The calling thread's entry, locked. When the table is full, the entry its id falls on is taken
// over, after its repeat line.
run_state& own_run() {
    const uint32_t me = platform::thread_id();
    const uint32_t process = platform::process_id();
    const uint32_t home = home_of<kRunBits>(me);
    for (uint32_t i = 0; i < kRunThreads; ++i) {
        run_state& run = runs[(home + i) % kRunThreads];
        lock(run);
        if (run.used && run.thread == me && run.process == process) return run;
        unlock(run);
    }
    for (uint32_t i = 0; i < kRunThreads; ++i) {
        run_state& run = runs[(home + i) % kRunThreads];
        lock(run);
        if (!run.used || run.process != process) {
            claim(run, me, process);
            return run;
        }
        unlock(run);
    }
    run_state& run = runs[home];
    lock(run);
    write_repeat_line_held(run);
    claim(run, me, process);
    return run;
}

// Ends the calling thread's run, writing its repeat line (made in `room`, as release_own_run says):
// a call written in pieces follows.
void end_own_run(char* room) {
    run_state& run = own_run();
    run.key_length = 0;
    release_own_run(run, true, room);
}

// Ends every thread's run, writing the repeat lines: the trace stops.
void end_all_runs() {
    for (run_state& run : runs) {
        lock(run);
        if (run.used && run.process == platform::process_id()) write_repeat_line_held(run);
        run.used = false;
        run.key_length = 0;
        run.count = 0;
        unlock(run);
    }
}

// In a child of fork, which has only the thread that forked: the entries and buffers that other
// threads of the parent held, and their writes under way, would stay taken in it for ever. None of
// them is the child's (it starts no run of its parent's), so all are let go.
void forget_other_threads() noexcept {
    for (run_state& run : runs) {
        run.busy.store(false, std::memory_order_relaxed);
        run.used = false;
        run.key_length = 0;
        run.count = 0;
    }
    for (std::atomic<bool>& taken : buffer_taken) taken.store(false, std::memory_order_relaxed);
    writers.store(0, std::memory_order_relaxed);
}

// What a call is compared by: its lines without their times, its call line without its duration
// and a driver line without its run's last time. Each field kept goes to `take` with the byte that
// ends it; false as soon as `take` refuses one.
template <typename Take>
bool run_key(const char* lines, uint32_t size, Take take) {
    for (uint32_t at = 0; at < size;) {
        uint32_t end = at;
        while (end < size && lines[end] != '\n') ++end;
        uint32_t field = 0;
        uint32_t from = at;
        bool call_line = false;
        bool driver_line = false;
        for (uint32_t i = at; i <= end; ++i) {
            if (i < end && lines[i] != '\t') continue;
            const uint32_t length = i - from;
            if (field == 2) {
                call_line = length == 4 && std::memcmp(lines + from, "call", 4) == 0;
                driver_line = length == 6 && std::memcmp(lines + from, "driver", 6) == 0;
            }
            if (field != 0 && !(call_line && field == 7) && !(driver_line && field == 11) &&
                !take(lines + from, length, '\t'))
                return false;
            from = i + 1;
            ++field;
        }
        if (!take(lines, 0, '\n')) return false;
        at = end + 1;
    }
    return true;
}

// Whether the lines are the run's call again.
bool same_as_run(const run_state& run, const char* lines, uint32_t size) {
    if (run.key_length == 0) return false;
    uint32_t at = 0;
    const bool same = run_key(lines, size, [&](const char* field, uint32_t length, char end) {
        if (length + 1 > run.key_length - at || std::memcmp(run.key + at, field, length) != 0 ||
            run.key[at + length] != end)
            return false;
        at += length + 1;
        return true;
    });
    return same && at == run.key_length;
}

// The lines become the run's call; a call too long for the key begins none.
void set_run_key(run_state& run, const char* lines, uint32_t size) {
    uint32_t at = 0;
    const bool kept = run_key(lines, size, [&](const char* field, uint32_t length, char end) {
        if (length + 1 > kRunKeyBytes - at) return false;
        std::memcpy(run.key + at, field, length);
        run.key[at + length] = end;
        at += length + 1;
        return true;
    });
    run.key_length = kept ? at : 0;
}

call* current() { return static_cast<call*>(platform::thread_value()); }

int take_buffer() {
    static_assert(kBuffers == 1 << 5);
    const int first = static_cast<int>(home_of<5>(platform::thread_id()));
    for (int i = 0; i < kBuffers; ++i) {
        const int at = (first + i) % kBuffers;
        if (!buffer_taken[at].load(std::memory_order_relaxed) &&
            !buffer_taken[at].exchange(true, std::memory_order_acquire))
            return at;
    }
    return -1;
}

}  // namespace

void start_from_environment(const char* build) noexcept {
    const uint32_t length = platform::environment("BOARDLINK_TRACE", nullptr, 0);
    if (length == 0) return;
    if (length >= kPathBytes || length > platform::longest_path()) {
        char sizes[96];
        text reason(sizes, sizeof sizes);
        reason.put("is ").unsigned_number(length).put(" bytes long; this system's file calls take at most ");
        reason.unsigned_number(platform::longest_path() < kPathBytes - 1 ? platform::longest_path() : kPathBytes - 1);
        const char* pieces[] = {"boardlink: the trace path in BOARDLINK_TRACE ", sizes,
                                "; the library goes on without a trace"};
        report(pieces, 3);
        return;
    }
    char* path = file_path;  // the start's own copy until the file is open
    if (platform::environment("BOARDLINK_TRACE", path, kPathBytes) != length) return;
    start(path, build);
}

void start(const char* path, const char* build) noexcept {
    if (on() || file != 0) return;
    open_file(path, build);
}

void keep_recording() noexcept {
    recording_kept.store(true, std::memory_order_relaxed);
    // A file that failed before: the trace goes on recording, writing nothing more.
    if (file != 0 && write_failed.load()) enabled.fetch_or(kTracing, std::memory_order_relaxed);
}

void end_runs() noexcept {
    if (on()) end_all_runs();
}

void stop() noexcept {
    if (on()) end_all_runs();
    enabled.fetch_and(static_cast<uint8_t>(~kTracing));
    if (file != 0 && writers.load() == 0) {
        platform::close_file(file);
        platform::thread_value_destroy();
        file = 0;
    }
}

namespace {

constinit std::atomic<void (*)() noexcept> first_call_work{nullptr};

// A traced export's first step: the work that waits for the first call, if any; then whether the
// call is traced.
bool first_call_done() noexcept {
    if ((enabled.load(std::memory_order_acquire) & kFirstCallWork) != 0) [[unlikely]] {
        if (void (*work)() noexcept = first_call_work.load(std::memory_order_acquire); work != nullptr) work();
        enabled.fetch_and(static_cast<uint8_t>(~kFirstCallWork), std::memory_order_release);
    }
    return on();
}

}  // namespace

void run_at_first_call(void (*work)() noexcept) noexcept {
    first_call_work.store(work, std::memory_order_release);
    enabled.fetch_or(kFirstCallWork, std::memory_order_release);
}

void thread_ends() noexcept {
    if (!on()) return;
    const uint32_t me = platform::thread_id();
    const uint32_t process = platform::process_id();
    char line[kRepeatLineRoom];
    uint32_t length = 0;
    for (run_state& run : runs) {
        lock(run);
        const bool mine = run.used && run.thread == me && run.process == process;
        if (mine) {
            length = take_repeat_line(run, line);
            run.used = false;
            run.key_length = 0;
        }
        unlock(run);
        if (mine) break;
    }
    write_lines(line, length);
}

void process_ends() noexcept {
    if (!on()) return;
    const uint32_t process = platform::process_id();
    for (run_state& run : runs) {
        if (!try_lock(run)) continue;  // held by a thread the system stopped: waiting could be for ever
        if (run.used && run.process == process) write_repeat_line_held(run);
        unlock(run);
    }
}

void note(const char* const* pieces, int count) noexcept {
    if (!on()) return;
    char line_text[320];
    text line(line_text, sizeof line_text);
    line.put("# ");
    for (int i = 0; i < count; ++i) line.put(pieces[i]);
    // A note too long for its line is cut, and still ends its line.
    if (line.size() == sizeof line_text - 1) line_text[line.size() - 1] = '\n';
    else line.put('\n');
    write_lines(line_text, line.size());
}

void slot_read(const intptr_t* slot, intptr_t value) noexcept {
    if (call* c = current(); c != nullptr) c->note_slot(slot, value);
}

void before_driver_call() noexcept {
    if (call* c = current(); c != nullptr) c->make_room();
}

void driver_call(uint32_t code, const void* in, uint32_t in_size, const void* out, uint32_t out_size,
                 uint32_t returned, bool ok) noexcept {
    // A driver call outside any traced export (the trace started during the export) has no line.
    if (call* c = current(); c != nullptr) c->add_driver_line(code, in, in_size, out, out_size, returned, ok);
}

void after_driver_call() noexcept {
    if (call* c = current(); c != nullptr) c->write_waiting();
}

void failure_noted() noexcept {
    if (call* c = current(); c != nullptr) c->note_failure();
}

void host_buffer_follows() noexcept {
    if (call* c = current(); c != nullptr) c->note_host_buffer();
}

const call* running_call() noexcept { return on() ? current() : nullptr; }

// ---- One export's lines ------------------------------------------------------------------------------

// The failure reasons as the trace names them, by their number in boardlink.h.
constexpr const char* kReasonNames[] = {
    nullptr,           "slot-closed",    "driver-refused", "fifo-time-limit", "fifo-failed-reads",
    "closed-during-wait", "no-shared-buffer", "copy-too-large", "no-device",    "bad-argument",
};
static_assert(sizeof kReasonNames / sizeof kReasonNames[0] == BOARDLINK_FAILURE_BAD_ARGUMENT + 1);
static_assert(BOARDLINK_FAILURE_DRIVER_REFUSED == 2 && BOARDLINK_FAILURE_NO_DEVICE == 8);

namespace {

void put_outcome(text& line, uint64_t duration_us, uint32_t reason, uint32_t error) {
    line.put('\t').unsigned_number(duration_us).put("us");
    if (reason == BOARDLINK_FAILURE_NONE) return;
    line.put('\t').put(kReasonNames[reason]);
    if (reason == BOARDLINK_FAILURE_DRIVER_REFUSED) line.put(' ').unsigned_number(error);
}

}  // namespace

// At the export's exit, how long it took and, when it returned 0 and noted a failure, the reason.
// The reason is read from the thread's failure slot only when this export wrote it: an earlier
// export's reason is not this one's. Reading it changes nothing boardlink_last_failure() answers.
void call::end(int64_t result) noexcept {
    const uint64_t end_board_us = platform::board_time_us();
    duration_us_ = end_board_us > start_board_us_ ? end_board_us - start_board_us_ : 0;
    reason_ = BOARDLINK_FAILURE_NONE;
    if (result == 0 && failure_noted_) reason_ = platform::failure(reason_error_);
    if (reason_ >= sizeof kReasonNames / sizeof kReasonNames[0]) reason_ = BOARDLINK_FAILURE_NONE;
}

call::call(const char* name, const char* shape, const argument* arguments, int count) noexcept
    : active_(first_call_done()), name_(name), shape_(shape), arguments_(arguments), count_(count),
      pool_index_(active_ ? take_buffer() : -1), start_us_(active_ ? platform::wall_clock_us() : 0),
      start_board_us_(active_ ? platform::board_time_us() : 0),
      previous_(active_ ? platform::thread_value() : nullptr) {
    if (!active_) return;  // the trace is off: nothing is recorded, and no other call sees this one
    if (pool_index_ >= 0) {
        text_ = buffers[pool_index_];
        capacity_ = kBufferBytes;
        head_ = kCallLineRoom;
        shown_bytes_ = kMostShownBytes;
    } else {
        text_ = own_;
        capacity_ = sizeof own_;
        head_ = 0;
        shown_bytes_ = kFewShownBytes;
    }
    used_ = head_;
    // The slot is known by its address only; the export reads it, and the trace sees what it read.
    if (shape_[0] == 's' && count_ > 0) slot_ = static_cast<const intptr_t*>(arguments_[0].pointer);
    platform::set_thread_value(this);
}

call::~call() {
    if (!active_) return;
    platform::set_thread_value(previous_);
    if (pool_index_ >= 0) buffer_taken[pool_index_].store(false, std::memory_order_release);
}

void call::note_slot(const intptr_t* slot, intptr_t value) noexcept {
    if (slot != slot_ || count_ == 0 || shape_[0] != 's') return;
    if (value == 0) incomplete_ = true;  // a closed slot: nothing is sent and no output is written
    if (seen_ != slot_seen::unread) return;
    seen_ = slot == nullptr ? slot_seen::null : slot_seen::read;
    slot_before_ = value;
}

// The slot as the export found it, or after the call: "-" when the export never read it.
void call::format_slot(char* out, uint32_t size, bool after) const noexcept {
    text shown(out, size);
    switch (seen_) {
    case slot_seen::unread: shown.put('-'); break;
    case slot_seen::null: shown.put("null"); break;
    case slot_seen::read:
        // Once the export has read the slot, reading it again reads nothing the call did not.
        shown.address(static_cast<uintptr_t>(
            after ? std::atomic_ref<const intptr_t>(*slot_).load(std::memory_order_relaxed) : slot_before_));
        break;
    }
}

uint32_t call::format_call_line(char* out, uint32_t size, const char* result, const char* slot_after,
                                bool ended) const noexcept {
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
        // An output is shown only when the call completed: otherwise it may not have been written.
        const bool output = kind == 'o' || kind == 'b' || kind == 'r';
        if (output && arg.pointer != nullptr && incomplete_) {
            line.put('-');
            continue;
        }
        switch (kind) {
        case 's': {
            char slot[32];
            format_slot(slot, sizeof slot, false);
            line.put(slot);
            break;
        }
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
        default: line.number(static_cast<int32_t>(arg.integer)); break;
        }
    }
    if (count_ == 0) line.put('-');
    line.put('\t').put(result).put('\t').put(slot_after);
    if (ended) put_outcome(line, duration_us_, reason_, reason_error_);
    line.put('\n');
    return line.size();
}

// Before a driver call, with no lock held: room for its line and for the call's last line. A call
// without a buffer of its own in the pool writes its call line early, at its first driver call.
void call::make_room() noexcept {
    if (pool_index_ < 0) {
        if (!pending_) flush();
        return;
    }
    if (capacity_ - used_ < kRoomBeforeCall) flush();
}

// After a driver call, with no lock held: a call without a pool buffer writes its line now.
void call::write_waiting() noexcept {
    if (pool_index_ < 0) flush();
}

// The free room in the call's buffer past its lines and `after` more bytes, when it holds a repeat
// line: there the thread's own repeat line is made, to be written after its run's entry is free.
char* call::spare_room(uint32_t after) noexcept {
    return capacity_ - used_ >= after + kRepeatLineRoom ? text_ + used_ + after : nullptr;
}

void call::close_open_line() noexcept {
    if (!line_open_) return;
    text ending(text_ + used_, capacity_ - used_);
    // A run ends with its last call's time; a clock set back does not put it before the first.
    if (repeats_ > 1)
        ending.put("\tx").unsigned_number(repeats_).put('\t').time(run_last_us_ > run_first_us_ ? run_last_us_ : run_first_us_);
    ending.put('\n');
    used_ += ending.size();
    line_open_ = false;
}

// Called with the request lock held or not: it only formats into the buffer that make_room cleared.
void call::add_driver_line(uint32_t code, const void* in, uint32_t in_size, const void* out, uint32_t out_size,
                           uint32_t returned, bool ok) noexcept {
    if (!ok) incomplete_ = true;
    // The host's own buffer was read by nothing when the driver refused the call.
    if (host_buffer_next_ && !ok) out = nullptr;
    host_buffer_next_ = false;
    // The body is made past the room a repeat count needs, then compared with the open line's.
    const uint32_t body_at = used_ + kRepeatRoom;
    if (body_at + driver_line_room(shown_bytes_) > capacity_) return;  // make_room was not called: no line
    const uint32_t length = driver_body(text_ + body_at, capacity_ - body_at, shown_bytes_, code, in, in_size, out,
                                        out_size, returned, ok);
    const uint64_t now = platform::wall_clock_us();
    if (line_open_ && length == body_length_ && std::memcmp(text_ + body_at, text_ + body_at_, length) == 0) {
        ++repeats_;
        run_last_us_ = now;
        return;
    }
    close_open_line();
    run_first_us_ = run_last_us_ = now;
    char head_text[kLineHeadRoom];
    text head(head_text, sizeof head_text);
    head.time(now).put('\t').thread().put('\t');
    std::memmove(text_ + used_ + head.size(), text_ + body_at, length);
    std::memcpy(text_ + used_, head_text, head.size());
    body_at_ = used_ + head.size();
    body_length_ = length;
    used_ = body_at_ + length;
    line_open_ = true;
    repeats_ = 1;
}

// The lines so far go out now, after the call line with "..." for what is not known yet; a return
// line will end the call. Never called with the request lock held.
void call::flush() noexcept {
    close_open_line();
    if (!pending_) {
        end_own_run(spare_room(0));  // a call written in pieces is never folded, and ends the thread's run
        // Made in the free room past the lines, then written on its own.
        char* at = text_ + used_;
        const uint32_t length = format_call_line(at, capacity_ - used_, "...", "...", false);
        write_lines(at, length);
        pending_ = true;
    }
    write_lines(text_ + head_, used_ - head_);
    used_ = head_;
}

void call::finish(int64_t result, bool handle_result) noexcept {
    if (!active_) return;
    char result_text[32];
    text shown_result(result_text, sizeof result_text);
    if (handle_result) shown_result.address(static_cast<uint64_t>(result));
    else shown_result.number(result);
    char slot_text[32];
    if (shape_[0] != 's' || count_ == 0) {
        slot_text[0] = '-';
        slot_text[1] = '\0';
    } else {
        format_slot(slot_text, sizeof slot_text, true);
    }
    end(result);
    close_open_line();
    if (pending_) {
        text ending(text_ + used_, capacity_ - used_);
        ending.time(platform::wall_clock_us()).put('\t').thread().put("\treturn\t").put(name_).put("\t-\t");
        ending.put(result_text).put('\t').put(slot_text);
        put_outcome(ending, duration_us_, reason_, reason_error_);
        ending.put('\n');
        used_ += ending.size();
        write_lines(text_ + head_, used_ - head_);
        return;
    }
    // The call line is made past the lines and moved in front of them, so all go out in one write.
    const uint32_t length = format_call_line(text_ + used_, capacity_ - used_, result_text, slot_text, true);
    if (length <= head_) {
        std::memmove(text_ + head_ - length, text_ + used_, length);
        if (folded(text_ + head_ - length, used_ - head_ + length)) return;
        write_lines(text_ + head_ - length, used_ - head_ + length);
    } else {
        // Longer than its room (it never is): the call line, then its driver lines.
        end_own_run(spare_room(length));
        write_lines(text_ + used_, length);
        write_lines(text_ + head_, used_ - head_);
    }
}


// The call's lines, ready to write, against the thread's run: true when the call is the run's
// last one again and is only counted. Otherwise the run ends (its repeat line is written) and this
// call, when it may be folded, begins the next.
bool call::folded(const char* lines, uint32_t size) noexcept {
    // A 0 that is no failure (a clear status bit) is folded like any other result.
    const bool foldable = pool_index_ >= 0 && !incomplete_ && reason_ == BOARDLINK_FAILURE_NONE;
    run_state& run = own_run();
    const bool fold = foldable && same_as_run(run, lines, size);
    bool line_due = !fold;
    if (fold) {
        if (run.count == 0) run.first_us = start_us_;
        ++run.count;
        run.last_us = start_us_;
        run.duration_us += duration_us_;
        // A clock set back counts as a second gone by: a line too many, never one too few.
        line_due = start_us_ < run.line_us || start_us_ - run.line_us >= kRunLineEveryUs ||
                   start_board_us_ < run.line_board_us || start_board_us_ - run.line_board_us >= kRunLineEveryUs;
    }
    if (line_due) {
        run.line_us = start_us_;
        run.line_board_us = start_board_us_;
    }
    if (!fold) {
        if (foldable) set_run_key(run, lines, size);
        else run.key_length = 0;
    }
    // The repeat line is made past the call's lines, which it comes before in the file.
    release_own_run(run, line_due, spare_room(0));
    return fold;
}

}  // namespace boardlink::trace
