#include "board_sim.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "board_sim_driver.h"
#include "request_lock.h"

namespace boardsim {
namespace {

constexpr char kDevicePath[] = "\\\\.\\EZUSB-0";
constexpr intptr_t kFirstHandle = 0x1000;
constexpr std::size_t kDefaultBufferSize = 1u << 20;
constexpr uint64_t kDefaultRequestCostUs = 125;
// A control transfer's wLength is 16 bits: no request can carry more.
constexpr uint32_t kMaxTransfer = 0xFFFF;

using register_key = std::pair<uint8_t, uint16_t>;  // request code, number

struct board_state {
    std::vector<driver_call> calls;
    uint64_t sequence = 0;
    std::vector<open_record> opens;
    std::vector<std::string> open_paths;
    intptr_t next_handle = kFirstHandle;
    std::vector<pause_record> pauses;
    std::map<register_key, std::deque<std::vector<uint8_t>>> scripts;
    std::map<register_key, std::vector<uint8_t>> registers;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kDefaultBufferSize);
    bool buffer_available = true;
    uint64_t clock_us = 0;
    uint64_t request_cost_us = kDefaultRequestCostUs;
    bool recording = true;

    bool refuse_open = false;
    std::set<uint64_t> failing_calls;
    uint64_t failing_from = 0;  // 0: none
    std::set<std::pair<register_key, uint8_t>> failing_registers;
    std::set<uint32_t> failing_codes;
};

std::mutex state_mutex;
board_state state;
std::atomic<unsigned> requests_in_flight{0};
std::atomic<unsigned> most_in_flight{0};

open_record* find_open(intptr_t handle) {
    for (auto& record : state.opens)
        if (record.handle == handle) return &record;
    return nullptr;
}

bool fault_for(uint64_t sequence, uint32_t code) {
    return state.failing_calls.count(sequence) != 0 || (state.failing_from != 0 && sequence >= state.failing_from) ||
           state.failing_codes.count(code) != 0;
}

// Answers one vendor control request; `fail` already holds the injected faults.
bool answer_request(const uint8_t* block, void* out, uint32_t out_size, bool fail, std::vector<uint8_t>* record) {
    const uint8_t dir = block[0];
    const register_key key{block[4], static_cast<uint16_t>(block[6] | block[7] << 8)};
    if (state.failing_registers.count({key, dir}) != 0) fail = true;
    if (out_size > kMaxTransfer || (out == nullptr && out_size != 0) || dir > 1) return false;
    auto* bytes = static_cast<uint8_t*>(out);
    if (dir == 0) {
        // The bytes offered are recorded whether or not the board takes them.
        if (record) record->assign(bytes, bytes + out_size);
        if (fail) return false;
        state.registers[key].assign(bytes, bytes + out_size);
        return true;
    }
    if (fail) return false;
    std::size_t delivered = out_size;
    auto script = state.scripts.find(key);
    if (script != state.scripts.end() && !script->second.empty()) {
        const std::vector<uint8_t>& answer = script->second.front();
        delivered = std::min<std::size_t>(answer.size(), out_size);
        std::copy_n(answer.begin(), delivered, bytes);
        script->second.pop_front();
    } else if (auto content = state.registers.find(key); content != state.registers.end()) {
        const std::size_t have = std::min<std::size_t>(content->second.size(), out_size);
        std::copy_n(content->second.begin(), have, bytes);
        std::fill(bytes + have, bytes + out_size, uint8_t{0});
    } else if (out_size != 0) {
        std::memset(bytes, 0, out_size);
    }
    if (record) record->assign(bytes, bytes + delivered);
    return true;
}

}  // namespace

// ---- The driver side --------------------------------------------------------------------------

namespace driver {

intptr_t open(const char* path) {
    std::lock_guard guard(state_mutex);
    state.open_paths.emplace_back(path);
    if (state.refuse_open || std::strcmp(path, kDevicePath) != 0) return 0;
    const intptr_t handle = state.next_handle;
    state.next_handle += 4;
    state.opens.push_back({handle, false, 0});
    return handle;
}

bool control(intptr_t handle, uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size) {
    const bool request = code == kVendorRequestCode;
    if (request) {
        // Widen the window in which a second request could enter, so that a missing lock shows.
        const unsigned now_in = requests_in_flight.fetch_add(1) + 1;
        unsigned most = most_in_flight.load();
        while (now_in > most && !most_in_flight.compare_exchange_weak(most, now_in)) {
        }
        std::this_thread::yield();
    }
    bool ok = false;
    {
        std::lock_guard guard(state_mutex);
        const uint64_t sequence = ++state.sequence;
        driver_call* record = nullptr;
        if (state.recording) {
            record = &state.calls.emplace_back();
            record->sequence = sequence;
            record->handle = handle;
            record->code = code;
            if (in != nullptr) record->input.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + in_size);
            record->output_size = out_size;
            record->lock_held = boardlink::request_lock_held();
            record->time_us = state.clock_us;
        }
        const open_record* opened = find_open(handle);
        const bool fail = fault_for(sequence, code) || opened == nullptr || opened->closed;
        std::vector<uint8_t>* data = record ? &record->data : nullptr;
        switch (code) {
        case kVendorRequestCode:
            state.clock_us += state.request_cost_us;
            ok = in_size == 10 && in != nullptr &&
                 answer_request(static_cast<const uint8_t*>(in), out, out_size, fail, data);
            break;
        case kDmaBeginCode:
            ok = !fail && in_size == 4 && in != nullptr;
            break;
        case kDmaEndCode:
            ok = !fail;
            break;
        case kBufferAddressCode:
            if (!fail && out != nullptr && out_size >= sizeof(uintptr_t)) {
                const uintptr_t address =
                    state.buffer_available ? reinterpret_cast<uintptr_t>(state.buffer.data()) : 0;
                std::memcpy(out, &address, sizeof address);
                if (data) data->assign(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + sizeof address);
                ok = true;
            }
            break;
        default:
            break;
        }
        if (record) record->ok = ok;
    }
    if (request) requests_in_flight.fetch_sub(1);
    return ok;
}

int32_t close(intptr_t handle) {
    std::lock_guard guard(state_mutex);
    open_record* record = find_open(handle);
    if (record == nullptr) return 0;
    ++record->close_calls;
    if (record->closed) return 0;
    record->closed = true;
    return 1;
}

void pause(uint32_t ms) {
    const bool held = boardlink::request_lock_held();
    std::lock_guard guard(state_mutex);
    state.pauses.push_back({ms, held});
    state.clock_us += uint64_t{ms} * 1000;
}

uint64_t now_ms() {
    std::lock_guard guard(state_mutex);
    return state.clock_us / 1000;
}

}  // namespace driver

// ---- The test side ----------------------------------------------------------------------------

void reset() {
    std::lock_guard guard(state_mutex);
    state = board_state{};
    most_in_flight = 0;
}

std::vector<driver_call> calls() {
    std::lock_guard guard(state_mutex);
    return state.calls;
}

void clear_calls() {
    std::lock_guard guard(state_mutex);
    state.calls.clear();
}

std::vector<driver_call> requests() {
    std::lock_guard guard(state_mutex);
    std::vector<driver_call> result;
    for (const auto& call : state.calls)
        if (call.is_request()) result.push_back(call);
    return result;
}

uint64_t call_count() {
    std::lock_guard guard(state_mutex);
    return state.sequence;
}

std::vector<open_record> opens() {
    std::lock_guard guard(state_mutex);
    return state.opens;
}

std::vector<std::string> open_paths() {
    std::lock_guard guard(state_mutex);
    return state.open_paths;
}

unsigned open_handle_count() {
    std::lock_guard guard(state_mutex);
    return static_cast<unsigned>(std::count_if(state.opens.begin(), state.opens.end(),
                                               [](const open_record& record) { return !record.closed; }));
}

std::vector<pause_record> pauses() {
    std::lock_guard guard(state_mutex);
    return state.pauses;
}

unsigned max_concurrent_requests() { return most_in_flight.load(); }

void script_read(uint8_t request, uint16_t number, std::vector<uint8_t> bytes) {
    std::lock_guard guard(state_mutex);
    state.scripts[{request, number}].push_back(std::move(bytes));
}

void set_register(uint8_t request, uint16_t number, std::vector<uint8_t> bytes) {
    std::lock_guard guard(state_mutex);
    state.registers[{request, number}] = std::move(bytes);
}

std::vector<uint8_t> register_content(uint8_t request, uint16_t number) {
    std::lock_guard guard(state_mutex);
    auto found = state.registers.find({request, number});
    return found == state.registers.end() ? std::vector<uint8_t>{} : found->second;
}

void set_buffer(std::size_t size, bool available) {
    std::lock_guard guard(state_mutex);
    state.buffer.assign(size, 0);
    state.buffer_available = available;
}

std::vector<uint8_t> buffer_content(std::size_t offset, std::size_t length) {
    std::lock_guard guard(state_mutex);
    if (offset > state.buffer.size()) return {};
    length = std::min(length, state.buffer.size() - offset);
    const auto first = state.buffer.begin() + static_cast<std::ptrdiff_t>(offset);
    return {first, first + static_cast<std::ptrdiff_t>(length)};
}

void set_request_cost_us(uint64_t microseconds) {
    std::lock_guard guard(state_mutex);
    state.request_cost_us = microseconds;
}

uint64_t now_us() {
    std::lock_guard guard(state_mutex);
    return state.clock_us;
}

void set_recording(bool on) {
    std::lock_guard guard(state_mutex);
    state.recording = on;
}

void refuse_open(bool refuse) {
    std::lock_guard guard(state_mutex);
    state.refuse_open = refuse;
}

void fail_call(uint64_t n) {
    std::lock_guard guard(state_mutex);
    state.failing_calls.insert(state.sequence + n);
}

void fail_from_call(uint64_t n) {
    std::lock_guard guard(state_mutex);
    state.failing_from = state.sequence + n;
}

void fail_register(uint8_t request, uint16_t number, direction dir) {
    std::lock_guard guard(state_mutex);
    state.failing_registers.insert({{request, number}, static_cast<uint8_t>(dir)});
}

void fail_code(uint32_t code) {
    std::lock_guard guard(state_mutex);
    state.failing_codes.insert(code);
}

}  // namespace boardsim
