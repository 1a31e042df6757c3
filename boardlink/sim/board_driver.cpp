#include "board_driver.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform.h"
#include "replay.h"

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

// Every operation of the driver begins here: the board is set up before its first use.
static void ready() {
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

// ---- The driver side ----------------------------------------------------------------------------

intptr_t open(const char* path, uint32_t& error) {
    ready();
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
    const intptr_t handle = state.next_handle;
    if (!state.open_handles.add(handle)) {
        error = kNoMemory;
        return 0;
    }
    state.next_handle += 4;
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
    if (request && hooks != nullptr) hooks->before_request();
    bool ok = false;
    {
        platform::state_guard guard;
        const uint64_t sequence = ++state.sequence;
        const uint64_t time_us = board_time_us();
        const auto* input = static_cast<const uint8_t*>(in);
        auto* output = static_cast<uint8_t*>(out);
        const uint32_t fail = !state.open_handles.contains(handle) ? kNotOpen
                              : hooks != nullptr && hooks->injected_fault(sequence, code, input, in_size) ? kDeviceFailed
                                                                                                          : 0;
        const uint8_t* data = nullptr;
        uint32_t data_size = 0;
        uintptr_t address = 0;
        // A replay answers as the recorded board did; what it passes on the board answers itself.
        const bool replayed = replay::on() && fail == 0 &&
                              replay_control(code, input, in_size, output, out_size, ok, returned, error, data, data_size);
        if (!replayed) switch (code) {
        case kVendorRequestCode:
            if (!state.real_clock) state.clock_us += state.request_cost_us;
            if (in_size == 10 && input != nullptr) {
                uint32_t delivered = 0;
                error = answer_request(hooks, input, output, out_size, fail, delivered);
                ok = error == 0;
                const bool read = input[0] == 1;
                if (ok) returned = read ? delivered : out_size;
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
            break;
        case kDmaEndCode:
            error = fail;
            ok = error == 0;
            if (ok && state.model_on) state.model.dma_end();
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
                         platform::request_lock_held_by_caller(), time_us});
        }
    }
    if (request && hooks != nullptr) hooks->after_request();
    return ok;
}

int32_t close(intptr_t handle, uint32_t& error) {
    ready();
    const observer* hooks = current_observer();
    platform::state_guard guard;
    const bool was_open = state.open_handles.remove(handle);
    if (hooks != nullptr) hooks->close_called(handle, was_open);
    if (!was_open) error = kNotOpen;
    if (was_open && replay::on()) {
        if (const replay::answer replayed = replay::close(true); !replayed.ok) {
            error = replayed.error;
            return 0;
        }
    }
    return was_open ? 1 : 0;
}

std::size_t buffer_room(const void* address) {
    ready();
    platform::state_guard guard;
    const auto* at = static_cast<const uint8_t*>(address);
    const uint8_t* begin = state.buffer.data();
    if (begin == nullptr || at < begin || at > begin + state.buffer.size()) return SIZE_MAX;
    return state.buffer.size() - static_cast<std::size_t>(at - begin);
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
    }
    if (sleep) platform::sleep_ms(ms);
}

uint32_t now_ms() {
    ready();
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
    return true;
}

void release() {
    platform::state_guard guard;
    state = board_state{};
}

}  // namespace boardsim::core
