#include "board_driver.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform.h"
#include "replay.h"
#include "trace.h"

namespace boardsim::core {
namespace platform = boardlink::platform;
namespace {

constexpr char kDevicePath[] = "\\\\.\\EZUSB-0";
constexpr intptr_t kFirstHandle = 0x1000;
constexpr std::size_t kDefaultBufferSize = 1u << 20;
constexpr uint64_t kDefaultRequestCostUs = 125;

// The Windows error codes a real driver gives for what the simulated one refuses.
constexpr uint32_t kNoSuchDevice = 2;          // ERROR_FILE_NOT_FOUND: no board, or another path
constexpr uint32_t kNotOpen = 6;               // ERROR_INVALID_HANDLE: a handle that is not open
constexpr uint32_t kNoMemory = 8;              // ERROR_NOT_ENOUGH_MEMORY: the board could not keep the bytes
constexpr uint32_t kDeviceFailed = 31;         // ERROR_GEN_FAILURE: the device did not do it
constexpr uint32_t kBadParameter = 87;         // ERROR_INVALID_PARAMETER: no control transfer can carry it
// A handle to a device that has been removed: every call on it fails so.
constexpr uint32_t kNotConnected = 1167;       // ERROR_DEVICE_NOT_CONNECTED

constexpr uint32_t register_key(uint8_t request, uint16_t number) { return uint32_t{request} << 16 | number; }

// The handles open now, in a C-heap array: a host keeps one or two, a test a few hundred.
class handle_table {
public:
    handle_table() = default;
    ~handle_table() { std::free(handles_); }
    handle_table(handle_table&& other) noexcept
        : handles_(std::exchange(other.handles_, nullptr)),
          count_(std::exchange(other.count_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    handle_table& operator=(handle_table&& other) noexcept {
        if (this != &other) {
            std::free(handles_);
            handles_ = std::exchange(other.handles_, nullptr);
            count_ = std::exchange(other.count_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    handle_table(const handle_table&) = delete;
    handle_table& operator=(const handle_table&) = delete;

    bool add(intptr_t handle) {
        if (count_ == capacity_) {
            const std::size_t grown = capacity_ == 0 ? 8 : capacity_ * 2;
            auto* larger = static_cast<intptr_t*>(std::realloc(handles_, grown * sizeof(intptr_t)));
            if (larger == nullptr) return false;
            handles_ = larger;
            capacity_ = grown;
        }
        handles_[count_++] = handle;
        return true;
    }
    bool remove(intptr_t handle) {
        for (std::size_t i = 0; i < count_; ++i) {
            if (handles_[i] != handle) continue;
            handles_[i] = handles_[--count_];
            return true;
        }
        return false;
    }
    bool contains(intptr_t handle) const { return std::find(handles_, handles_ + count_, handle) != handles_ + count_; }

private:
    intptr_t* handles_ = nullptr;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
};

// The host's mistakes the board can report (check_host = yes), each once per session.
enum check_kind : uint32_t {
    cut_speed,
    cut_image_length,
    cut_byte,
    cut_register_number,
    copy_too_large,
    dma_before_fifo,
    pass_left_open,
    motors_left_moving,
    busy_polling,
    check_kinds
};

// A run of identical reads with no pause between them this long is a polling loop with no pause;
// shorter than this much real time all told, it hogs a core.
constexpr uint32_t kPollingReads = 1000;
constexpr uint64_t kPollingRunUs = 1'000'000;
constexpr std::size_t kCheckText = 240;

struct host_checks {
    bool on = false;
    bool banner = false;         // "host checks on" is still to be said
    uint32_t said = 0;           // kinds found, by bit (said or waiting to be)
    uint32_t waiting = 0;        // kinds found and not yet said
    char text[check_kinds][kCheckText] = {};
    bool fifo_seen_prepared = false;  // a read of the FIFO's register found it prepared since its reset
    bool dma_open = false;            // DMA begun and not yet ended
    uint8_t last_read[10] = {};       // the last read's control block and answer
    uint8_t last_answer[16] = {};
    uint32_t last_size = 0;
    uint32_t same_reads = 0;
    uint64_t run_start_us = 0;        // real time of the run's first read
};

struct board_state {
    uint64_t sequence = 0;
    intptr_t next_handle = kFirstHandle;
    handle_table open_handles;
    bool present = true;
    byte_buffer buffer;
    bool buffer_available = true;
    uint64_t clock_us = 0;
    uint64_t request_cost_us = kDefaultRequestCostUs;
    bool real_clock = false;
    uint64_t epoch_us = 0;
    bool model_on = false;
    board_model model;
    byte_store registers;  // plain memory, by request code and number
    // Faults on cue (the setting file's); the test builds inject theirs through the observer.
    fault_settings faults;
    plain_list<uint32_t> register_hits;  // requests so far to each of faults.fail_registers
    uint64_t origin_us = 0;              // board time when the settings were applied
    bool counting = false;               // requests are counted from the first opening on
    uint64_t requests = 0;               // driver requests since then, the opening writes aside
    intptr_t opening_handle = 0;         // a handle whose opening write has yet to come
    bool vanished_once = false;          // handles opened before the board vanished stay dead
    intptr_t stale_below = 0;
    uint64_t busy_until_us = 0;          // real clock: when the board is done with its requests
    host_checks checks;
};

// Constant-initialised: valid before any start-up code of the process runs.
constinit board_state state;
constinit std::atomic<const observer*> watcher{nullptr};
// 0: not started, 1: starting, 2: ready. Test builds never set a start and are ready at once.
constinit std::atomic<int> started{0};
constinit std::atomic<void (*)()> first_use{nullptr};

// The board's time: virtual time, plus the steady clock since the epoch when the clock is real.
uint64_t board_time_us() {
    uint64_t now = state.clock_us;
    if (state.real_clock) now += platform::monotonic_us() - state.epoch_us;
    return now;
}

const observer* current_observer() { return watcher.load(std::memory_order_acquire); }

// ---- Faults on cue -------------------------------------------------------------------------------

uint64_t elapsed_ms() { return (board_time_us() - state.origin_us) / 1000; }

// Whether the board is away now; the first time it is, every handle open then goes dead for good
// (a board that comes back is a new device, with new handles).
bool board_gone() {
    const fault_settings& faults = state.faults;
    if (!faults.vanish) return false;
    const uint64_t ms = elapsed_ms();
    if (ms < faults.vanish_after_ms) return false;
    if (!state.vanished_once) {
        state.vanished_once = true;
        state.stale_below = state.next_handle;
    }
    return !(faults.comes_back && ms >= faults.return_after_ms);
}

// The error a request on `handle` fails with by the setting file's cues, or 0. Counts the request.
uint32_t cued_fault(intptr_t handle, uint32_t code, const uint8_t* input, uint32_t in_size) {
    const bool gone = board_gone();
    if (gone || handle < state.stale_below) return kNotConnected;
    fault_settings& faults = state.faults;
    bool fail = faults.fail_after && elapsed_ms() >= faults.fail_after_ms;
    const bool opening = handle == state.opening_handle && code == kVendorRequestCode;
    if (opening) state.opening_handle = 0;
    if (state.counting && !opening) {
        ++state.requests;
        for (std::size_t i = 0; i < faults.fail_requests.size(); ++i)
            if (faults.fail_requests[i] == state.requests) fail = true;
    }
    if (code == kVendorRequestCode && in_size == 10 && input != nullptr) {
        const auto number = static_cast<uint16_t>(input[6] | input[7] << 8);
        for (std::size_t i = 0; i < faults.fail_registers.size(); ++i) {
            if (faults.fail_registers[i].number != number) continue;
            if (state.register_hits[i] < UINT32_MAX) ++state.register_hits[i];
            if (state.register_hits[i] >= faults.fail_registers[i].from) fail = true;
        }
    }
    return fail ? faults.fail_error : 0;
}

// ---- Host checks ---------------------------------------------------------------------------------

constexpr char kCheckPrefix[] = "boardlink simulator: host check: ";

constinit std::atomic<bool> checks_waiting{false};

// Notes a mistake of kind `kind`, once; it is said (say_checks) before the driver call that found
// it returns or, when that call runs under the request lock, as soon as its request has left the
// lock (request_done): never under a lock, never later than the export that made it.
template <typename... Args>
void found(check_kind kind, const char* format, Args... args) {
    host_checks& checks = state.checks;
    const uint32_t bit = uint32_t{1} << kind;
    if (!checks.on || (checks.said & bit) != 0) return;
    checks.said |= bit;
    checks.waiting |= bit;
    std::snprintf(checks.text[kind], kCheckText, format, args...);
    checks_waiting.store(true, std::memory_order_release);
}

const char* export_name(const boardlink::trace::call* running) {
    return running != nullptr ? running->name() : "an export";
}

// The arguments that reach the board cut, by export: the library sends a byte, a 16-bit number
// or the image length block of what the host passed.
struct argument_range {
    const char* export_name;
    int index;  // of the argument, the slot being 0
    const char* name;
    int64_t least, most;
    check_kind kind;
};

constexpr argument_range kArgumentRanges[] = {
    {"cpu_usb_motor_move", 2, "speed", 0, 255, cut_speed},
    {"cpu_usb_set_pic_length", 1, "length", 0, 13107, cut_image_length},
    {"cpu_usb_read_register", 1, "reg", 0, 255, cut_byte},
    {"cpu_usb_write_register", 1, "reg", 0, 255, cut_byte},
    {"cpu_usb_write_register", 2, "value", 0, 255, cut_byte},
    {"cpu_usb_get_freq_num", 1, "value", 0, 255, cut_byte},
    {"cpu_usb_set_light_num", 1, "count", 0, 255, cut_byte},
    {"cpu_usb_set_928_print_dpi", 1, "dpi", 0, 255, cut_byte},
    {"cpu_usb_set_928_print_mode", 1, "mode", 0, 255, cut_byte},
    {"cpu_usb_set_928_machine_type", 1, "type", 0, 255, cut_byte},
    {"cpu_usb_set_printer_state", 1, "state", 0, 255, cut_byte},
    {"cpu_usb_test_read_register", 1, "reg", 0, 0xFFFF, cut_register_number},
    {"cpu_usb_test_write_register", 1, "reg", 0, 0xFFFF, cut_register_number},
    {"cpu_usb_set_address_param", 1, "param", 0, 0xFFFF, cut_register_number},
    {"cpu_usb_get_address_param", 1, "param", 0, 0xFFFF, cut_register_number},
};

const char* cut_meaning(check_kind kind) {
    switch (kind) {
    case cut_speed: return "the board receives its low 8 bits as the speed byte";
    case cut_image_length: return "the length block holds the low 16 bits of the length x 1 to 5, which wrap";
    case cut_register_number: return "the request carries the low 16 bits of the register number";
    default: return "the board receives its low 8 bits";
    }
}

// A vendor request: judged from the arguments of the export that sends it, which the trace holds.
void check_request(const uint8_t* block, const uint8_t* bytes, uint32_t size, bool ok) {
    host_checks& checks = state.checks;
    const boardlink::trace::call* running = boardlink::trace::running_call();
    if (running != nullptr) {
        for (const argument_range& range : kArgumentRanges) {
            if (std::strcmp(running->name(), range.export_name) != 0 || range.index >= running->argument_count())
                continue;
            const int64_t value = running->arguments()[range.index].integer;
            if (value < range.least || value > range.most)
                found(range.kind, "%s%s: %s %lld is outside %lld to %lld: %s", kCheckPrefix, running->name(), range.name,
                      static_cast<long long>(value), static_cast<long long>(range.least),
                      static_cast<long long>(range.most), cut_meaning(range.kind));
        }
    }
    const uint8_t request = block[4];
    const auto number = static_cast<uint16_t>(block[6] | block[7] << 8);
    const bool read = block[0] == 1;
    if (request == kRegisterRequestCode && ok && number == boardlink::wire::reg::kFifoPrepared && read && size >= 1 &&
        bytes != nullptr && bytes[0] != 0)
        checks.fifo_seen_prepared = true;
    if (request == kRegisterRequestCode && number == boardlink::wire::reg::kReset && !read && size == 1 &&
        bytes != nullptr && (bytes[0] & 0x01) != 0)
        checks.fifo_seen_prepared = false;
    // Identical reads in a row with no pause: the library's own FIFO wait reads so by design.
    if (!read || !ok) {
        checks.same_reads = 0;
        return;
    }
    if (running != nullptr && std::strcmp(running->name(), "cpu_usb_get_fifo_prepare") == 0) return;
    const uint32_t kept = size < sizeof checks.last_answer ? size : sizeof checks.last_answer;
    const bool same = checks.same_reads != 0 && std::memcmp(checks.last_read, block, sizeof checks.last_read) == 0 &&
                      checks.last_size == size && (kept == 0 || std::memcmp(checks.last_answer, bytes, kept) == 0);
    const uint64_t now = platform::monotonic_us();
    if (!same) {
        std::memcpy(checks.last_read, block, sizeof checks.last_read);
        if (kept != 0) std::memcpy(checks.last_answer, bytes, kept);
        checks.last_size = size;
        checks.same_reads = 1;
        checks.run_start_us = now;
        return;
    }
    if (++checks.same_reads < kPollingReads) return;
    // A run that took its time is a loop that pauses (with the host's own sleeps, say): it is
    // judged afresh from here.
    const uint64_t run_us = now - checks.run_start_us;
    checks.same_reads = 1;
    checks.run_start_us = now;
    if (run_us < kPollingRunUs)
        found(busy_polling,
              "%s%s: %u identical reads of register 0x%02X in %llu ms with no pause between them: a polling loop with "
              "no pause keeps a core busy (pause between polls)",
              kCheckPrefix, export_name(running), static_cast<unsigned>(kPollingReads), static_cast<unsigned>(number),
              static_cast<unsigned long long>(run_us / 1000));
}

void check_close() {
    host_checks& checks = state.checks;
    if (checks.dma_open)
        found(pass_left_open, "%sclose_usb_board: a print pass was left without its DMA end (cpu_usb_board_dma_end)",
              kCheckPrefix);
    checks.dma_open = false;
    if (state.model_on && state.model.motors_moving(board_time_us()))
        found(motors_left_moving, "%sclose_usb_board: the board was closed with its motors moving (stop them first)",
              kCheckPrefix);
}

constexpr char kBanner[] = "each kind of mistake is said once, here and in the trace";

// Says what the checks found, on stderr and in the trace, outside every lock. The banner that
// begins the checks names their process in the trace, which processes may share: the checks' end
// (end_host_checks) names it too, and a session's checks are whole from one to the other.
void say_checks() {
    if (!checks_waiting.load(std::memory_order_acquire)) return;
    char text[check_kinds][kCheckText];
    int count = 0;
    bool banner = false;
    {
        platform::state_guard guard;
        checks_waiting.store(false, std::memory_order_relaxed);
        host_checks& checks = state.checks;
        banner = checks.banner;
        checks.banner = false;
        for (uint32_t kind = 0; kind < check_kinds; ++kind) {
            if ((checks.waiting >> kind & 1) == 0) continue;
            std::memcpy(text[count++], checks.text[kind], kCheckText);
        }
        checks.waiting = 0;
    }
    if (banner) {
        char in_trace[kCheckText];
        std::snprintf(in_trace, sizeof in_trace, "boardlink simulator: host checks on in process %u: %s",
                      static_cast<unsigned>(platform::process_id()), kBanner);
        const char* on_stderr[] = {"boardlink simulator: host checks on: ", kBanner};
        const char* noted[] = {in_trace};
        platform::report(on_stderr, 2);
        boardlink::trace::note(noted, 1);
    }
    for (int i = 0; i < count; ++i) {
        const char* pieces[] = {text[i]};
        platform::report(pieces, 1);
        boardlink::trace::note(pieces, 1);
    }
}

// Answers one vendor control request: 0 when done, else the error a driver gives. `fail` holds the
// injected faults (kDeviceFailed) or a handle that is not open (kNotOpen). `delivered` is how many
// bytes a read delivered.
uint32_t answer_request(const observer* hooks, const uint8_t* block, uint8_t* bytes, uint32_t size, uint32_t fail,
                        uint32_t& delivered) {
    const uint8_t dir = block[0];
    const uint8_t request = block[4];
    const auto number = static_cast<uint16_t>(block[6] | block[7] << 8);
    if (size > kMaxTransfer || (bytes == nullptr && size != 0) || dir > 1) return kBadParameter;
    if (fail != 0) return fail;
    if (dir == 0) {
        const bool kept = state.model_on && request == kRegisterRequestCode
                              ? state.model.write_register(number, bytes, size, board_time_us())
                              : state.registers.put(register_key(request, number), bytes, size);
        return kept ? 0 : kNoMemory;
    }
    delivered = size;
    if (hooks != nullptr && hooks->scripted_read(request, number, bytes, size, delivered)) return 0;
    if (state.model_on && request == kRegisterRequestCode) {
        delivered = state.model.read_register(number, bytes, size, board_time_us());
        return 0;
    }
    const auto content = state.registers.get(register_key(request, number));
    const std::size_t have = std::min<std::size_t>(content.size(), size);
    if (have != 0) std::memcpy(bytes, content.data(), have);
    if (size > have) std::memset(bytes + have, 0, size - have);
    return 0;
}

// A driver call as the replay answers it; false when it leaves the call to the board.
bool replay_control(uint32_t code, const uint8_t* input, uint32_t in_size, uint8_t* output, uint32_t out_size, bool& ok,
                    uint32_t& returned, uint32_t& error, const uint8_t*& data, uint32_t& data_size) {
    const replay::answer replayed = replay::control(code, input, in_size, output, out_size);
    if (replayed.pass && replayed.ok) return false;
    if (code == kVendorRequestCode && !state.real_clock) state.clock_us += state.request_cost_us;
    ok = replayed.ok;
    error = ok ? 0 : replayed.error;
    returned = replayed.returned;
    const bool read = code == kVendorRequestCode && in_size == 10 && input != nullptr && input[0] == 1;
    if (code == kVendorRequestCode && out_size <= kMaxTransfer && output != nullptr) {
        data = output;
        data_size = read ? (ok ? returned : 0) : out_size;
    }
    return true;
}

}  // namespace

void set_observer(const observer* hooks) { watcher.store(hooks, std::memory_order_release); }

void start_on_first_use(void (*start)()) { first_use.store(start, std::memory_order_release); }

void forget_start() { started.store(0, std::memory_order_release); }

void set_up_now() noexcept {
    if (started.load(std::memory_order_acquire) == 2) [[likely]]
        return;
    int expected = 0;
    if (started.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        if (void (*start)() = first_use.load(std::memory_order_acquire); start != nullptr) start();
        started.store(2, std::memory_order_release);
        return;
    }
    while (started.load(std::memory_order_acquire) != 2) platform::yield();
}

// Every operation of the driver begins here: the board is set up before its first use.
static void ready() { set_up_now(); }

// ---- The driver side ----------------------------------------------------------------------------

intptr_t open(const char* path, uint32_t& error) {
    ready();
    say_checks();
    const observer* hooks = current_observer();
    platform::state_guard guard;
    const bool allowed = hooks == nullptr || hooks->allow_open(path);
    if (!allowed || !state.present || std::strcmp(path, kDevicePath) != 0) {
        error = kNoSuchDevice;
        return 0;
    }
    if (replay::on()) {
        if (const replay::answer replayed = replay::open(); !replayed.ok) {
            error = replayed.error;
            return 0;
        }
    }
    if (board_gone()) {
        // Looking for a board that is not there takes the board's time too, so that a host that
        // retries on the virtual clock sees it come back.
        if (!state.real_clock) state.clock_us += state.request_cost_us;
        error = kNoSuchDevice;
        return 0;
    }
    const intptr_t handle = state.next_handle;
    if (!state.open_handles.add(handle)) {
        error = kNoMemory;
        return 0;
    }
    state.next_handle += 4;
    state.counting = true;
    state.opening_handle = handle;
    if (hooks != nullptr) hooks->opened(handle);
    return handle;
}

bool control(intptr_t handle, uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
             uint32_t& returned, uint32_t& error) {
    ready();
    returned = 0;
    error = 0;
    const observer* hooks = current_observer();
    const bool request = code == kVendorRequestCode;
    const bool lock_held = platform::request_lock_held_by_caller();
    if (request && hooks != nullptr) hooks->before_request();
    bool ok = false;
    uint64_t owed_us = 0;  // real clock: how long the caller waits for the board
    {
        platform::state_guard guard;
        const uint64_t sequence = ++state.sequence;
        const uint64_t time_us = board_time_us();
        const auto* input = static_cast<const uint8_t*>(in);
        auto* output = static_cast<uint8_t*>(out);
        uint32_t fail = !state.open_handles.contains(handle) ? kNotOpen : cued_fault(handle, code, input, in_size);
        if (fail == 0 && hooks != nullptr && hooks->injected_fault(sequence, code, input, in_size)) fail = kDeviceFailed;
        const uint8_t* data = nullptr;
        uint32_t data_size = 0;
        uintptr_t address = 0;
        // A replay answers as the recorded board did; what it passes on the board answers itself.
        const bool replayed = replay::on() && fail == 0 &&
                              replay_control(code, input, in_size, output, out_size, ok, returned, error, data, data_size);
        if (!replayed) switch (code) {
        case kVendorRequestCode:
            if (!state.real_clock) {
                state.clock_us += state.request_cost_us;
            } else {
                // Each request takes the board request_us: the caller sleeps once it owes a
                // millisecond or more, so a loop of requests does not spin a core.
                const uint64_t now = platform::monotonic_us();
                state.busy_until_us = std::max(state.busy_until_us, now) + state.request_cost_us;
                owed_us = state.busy_until_us - now;
            }
            if (in_size == 10 && input != nullptr) {
                uint32_t delivered = 0;
                error = answer_request(hooks, input, output, out_size, fail, delivered);
                ok = error == 0;
                const bool read = input[0] == 1;
                if (ok) returned = read ? delivered : out_size;
                if (state.checks.on)
                    check_request(input, output, read ? (ok ? delivered : 0) : out_size, ok);
                // The bytes offered are shown whether or not the board took them.
                if (out_size <= kMaxTransfer && output != nullptr) {
                    data = output;
                    data_size = read ? (ok ? delivered : 0) : out_size;
                }
            }
            break;
        case kDmaBeginCode:
            error = fail != 0 ? fail : in_size == 4 && input != nullptr ? 0 : kBadParameter;
            ok = error == 0;
            if (ok && state.checks.on) {
                if (!state.checks.fifo_seen_prepared)
                    found(dma_before_fifo,
                          "%scpu_usb_board_dma_begin: DMA begun before the FIFO reported prepared (wait for "
                          "cpu_usb_get_fifo_prepare after cpu_usb_reset_fifo)",
                          kCheckPrefix);
                state.checks.dma_open = true;
            }
            break;
        case kDmaEndCode:
            error = fail;
            ok = error == 0;
            if (ok && state.model_on) state.model.dma_end();
            if (ok) state.checks.dma_open = false;
            break;
        case kBufferAddressCode:
            error = fail != 0 ? fail : output != nullptr && out_size >= sizeof(uintptr_t) ? 0 : kBadParameter;
            if (error == 0) {
                address = state.buffer_available ? reinterpret_cast<uintptr_t>(state.buffer.data()) : 0;
                std::memcpy(output, &address, sizeof address);
                data = output;
                data_size = sizeof address;
                returned = sizeof address;
                ok = true;
            }
            break;
        default:
            error = kBadParameter;
            break;
        }
        if (!ok && error == 0) error = kBadParameter;
        if (hooks != nullptr) {
            hooks->call({sequence, handle, code, input, input != nullptr ? in_size : 0, out_size, data, data_size, ok,
                         lock_held, time_us});
        }
    }
    if (owed_us >= 1000) platform::sleep_ms(static_cast<uint32_t>(owed_us / 1000));
    if (request && hooks != nullptr) hooks->after_request();
    if (!lock_held) say_checks();
    return ok;
}

int32_t close(intptr_t handle, uint32_t& error) {
    ready();
    const observer* hooks = current_observer();
    bool was_open = false;
    {
        platform::state_guard guard;
        was_open = state.open_handles.remove(handle);
        if (hooks != nullptr) hooks->close_called(handle, was_open);
        if (!was_open) error = kNotOpen;
        if (was_open && state.checks.on) check_close();
        if (was_open && replay::on()) {
            if (const replay::answer replayed = replay::close(true); !replayed.ok) {
                error = replayed.error;
                was_open = false;
            }
        }
    }
    say_checks();
    return was_open ? 1 : 0;
}

std::size_t buffer_room(const void* address) {
    ready();
    std::size_t room = SIZE_MAX;
    {
        platform::state_guard guard;
        const auto* at = static_cast<const uint8_t*>(address);
        const uint8_t* begin = state.buffer.data();
        if (begin == nullptr || at < begin || at > begin + state.buffer.size()) return SIZE_MAX;
        room = state.buffer.size() - static_cast<std::size_t>(at - begin);
        const boardlink::trace::call* running = state.checks.on ? boardlink::trace::running_call() : nullptr;
        if (running != nullptr && std::strcmp(running->name(), "cpu_usb_copy_buf_to_board") == 0 &&
            running->argument_count() > 2 && running->arguments()[2].integer > 0 &&
            static_cast<uint64_t>(running->arguments()[2].integer) > room)
            found(copy_too_large, "%scpu_usb_copy_buf_to_board: a copy of %lld bytes is larger than the shared buffer's "
                  "%llu bytes from its address (copy in chunks no larger than the buffer)",
                  kCheckPrefix, static_cast<long long>(running->arguments()[2].integer),
                  static_cast<unsigned long long>(room));
    }
    say_checks();
    return room;
}

void pause(uint32_t ms) {
    ready();
    const observer* hooks = current_observer();
    const bool held = platform::request_lock_held_by_caller();
    bool sleep = false;
    {
        platform::state_guard guard;
        if (hooks != nullptr) hooks->paused(ms, held);
        sleep = state.real_clock;
        if (!sleep) state.clock_us += uint64_t{ms} * 1000;
        state.checks.same_reads = 0;  // a pause ends a run of polls
    }
    if (!held) say_checks();
    if (sleep) platform::sleep_ms(ms);
}

uint32_t now_ms() {
    ready();
    if (!platform::request_lock_held_by_caller()) say_checks();
    platform::state_guard guard;
    return static_cast<uint32_t>(board_time_us() / 1000);
}

// ---- The board's set-up -------------------------------------------------------------------------

void reset() {
    platform::state_guard guard;
    // The shared buffer's storage is kept when it has the default size, zeroed: tests and the
    // fuzzer reset the board for every case, and a fresh megabyte each time costs more than the case.
    byte_buffer buffer = std::move(state.buffer);
    state = board_state{};
    if (buffer.size() == kDefaultBufferSize) {
        std::memset(buffer.data(), 0, buffer.size());
        state.buffer = std::move(buffer);
    } else {
        state.buffer.assign(nullptr, kDefaultBufferSize);
    }
}

void set_request_cost_us(uint64_t microseconds) {
    platform::state_guard guard;
    state.request_cost_us = microseconds;
}

uint64_t now_us() {
    platform::state_guard guard;
    return board_time_us();
}

uint64_t call_count() {
    platform::state_guard guard;
    return state.sequence;
}

bool set_buffer(std::size_t size, bool available) {
    platform::state_guard guard;
    if (!state.buffer.assign(nullptr, size)) return false;
    state.buffer_available = available;
    return true;
}

std::size_t read_buffer(std::size_t offset, uint8_t* out, std::size_t length) {
    platform::state_guard guard;
    if (offset > state.buffer.size()) return 0;
    length = std::min(length, state.buffer.size() - offset);
    if (length != 0) std::memcpy(out, state.buffer.data() + offset, length);
    return length;
}

bool set_register(uint8_t request, uint16_t number, const uint8_t* bytes, std::size_t size) {
    platform::state_guard guard;
    return state.registers.put(register_key(request, number), bytes, size);
}

long register_content(uint8_t request, uint16_t number, uint8_t* out, std::size_t size) {
    platform::state_guard guard;
    const uint32_t key = register_key(request, number);
    if (!state.registers.contains(key)) return -1;
    const auto content = state.registers.get(key);
    const std::size_t copied = std::min(size, content.size());
    if (copied != 0) std::memcpy(out, content.data(), copied);
    return static_cast<long>(content.size());
}

bool apply(sim_settings settings) {
    byte_buffer buffer;
    if (!buffer.assign(nullptr, settings.buffer_bytes)) return false;
    plain_list<uint32_t> register_hits;
    for (std::size_t i = 0; i < settings.faults.fail_registers.size(); ++i)
        if (!register_hits.push(0)) return false;
    platform::state_guard guard;
    state.model = board_model(std::move(settings.model));
    state.model_on = true;
    state.clock_us = board_time_us();
    state.real_clock = settings.real_clock;
    state.epoch_us = platform::monotonic_us();
    state.request_cost_us = settings.request_us;
    state.buffer = std::move(buffer);
    state.buffer_available = true;
    state.present = settings.board_present;
    state.origin_us = board_time_us();
    state.model.set_origin(state.origin_us);
    state.register_hits = std::move(register_hits);
    state.checks = host_checks{};
    state.checks.on = settings.faults.check_host;
    state.checks.banner = state.checks.on;
    if (state.checks.on) checks_waiting.store(true, std::memory_order_release);
    state.faults = std::move(settings.faults);
    return true;
}

void say_host_checks() { say_checks(); }

void end_host_checks() {
    say_checks();
    bool on = false;
    {
        platform::state_guard guard;
        on = state.checks.on;
    }
    if (!on) return;
    // Last in the session: after the repeat lines of its runs. A trace file that failed takes it
    // no more than any other line, so a trace that lost lines never has it.
    boardlink::trace::end_runs();
    char text[kCheckText];
    std::snprintf(text, sizeof text,
                  "boardlink simulator: host checks end in process %u: the library is unloaded, and every mistake the "
                  "checks found in it is above",
                  static_cast<unsigned>(platform::process_id()));
    const char* pieces[] = {text};
    boardlink::trace::note(pieces, 1);
}

void release() {
    platform::state_guard guard;
    state = board_state{};
}

}  // namespace boardsim::core
