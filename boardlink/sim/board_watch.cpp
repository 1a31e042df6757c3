// The test builds' watcher on the simulated board: it records every driver call, every open,
// close and pause, answers reads from scripts, and fails calls on request. It hooks into the
// simulated driver (board_driver.cpp) as its observer, and every hook runs under the board's
// state lock, as does every function here.
#include "board_watch.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <utility>

#include "board_driver.h"
#include "platform.h"

namespace boardsim {
namespace platform = boardlink::platform;
namespace {

using register_key = std::pair<uint8_t, uint16_t>;  // request code, number

struct watch_state {
    std::vector<driver_call> calls;
    std::vector<open_record> opens;
    std::vector<std::string> open_paths;
    std::vector<pause_record> pauses;
    std::map<register_key, std::deque<std::vector<uint8_t>>> scripts;
    bool refuse_open = false;
    std::set<uint64_t> failing_calls;
    uint64_t failing_from = 0;  // 0: none
    std::set<std::pair<register_key, uint8_t>> failing_registers;
    std::set<uint32_t> failing_codes;
};

watch_state watch;
std::atomic<unsigned> requests_in_flight{0};
std::atomic<unsigned> most_in_flight{0};

// Widens the window in which a second request could enter the driver, so that a missing request
// lock shows as two requests in flight.
void before_request() {
    const unsigned now_in = requests_in_flight.fetch_add(1) + 1;
    unsigned most = most_in_flight.load();
    while (now_in > most && !most_in_flight.compare_exchange_weak(most, now_in)) {
    }
    platform::yield();
}

void after_request() { requests_in_flight.fetch_sub(1); }

bool allow_open(const char* path) {
    watch.open_paths.emplace_back(path);
    return !watch.refuse_open;
}

void opened(intptr_t handle) { watch.opens.push_back({handle, false, 0}); }

void close_called(intptr_t handle, bool was_open) {
    for (auto& record : watch.opens) {
        if (record.handle != handle) continue;
        ++record.close_calls;
        if (was_open) record.closed = true;
    }
}

void paused(uint32_t ms, bool lock_held) { watch.pauses.push_back({ms, lock_held}); }

bool injected_fault(uint64_t sequence, uint32_t code, const uint8_t* input, uint32_t input_size) {
    if (watch.failing_calls.count(sequence) != 0 || (watch.failing_from != 0 && sequence >= watch.failing_from) ||
        watch.failing_codes.count(code) != 0)
        return true;
    if (code != kVendorRequestCode || input == nullptr || input_size != 10) return false;
    const register_key key{input[4], static_cast<uint16_t>(input[6] | input[7] << 8)};
    return watch.failing_registers.count({key, input[0]}) != 0;
}

bool scripted_read(uint8_t request, uint16_t number, uint8_t* out, uint32_t size, uint32_t& delivered) {
    auto script = watch.scripts.find({request, number});
    if (script == watch.scripts.end() || script->second.empty()) return false;
    const std::vector<uint8_t>& answer = script->second.front();
    delivered = static_cast<uint32_t>(std::min<std::size_t>(answer.size(), size));
    std::copy_n(answer.begin(), delivered, out);
    script->second.pop_front();
    return true;
}

void record_call(const core::call_view& view) {
    driver_call& record = watch.calls.emplace_back();
    record.sequence = view.sequence;
    record.handle = view.handle;
    record.code = view.code;
    if (view.input != nullptr) record.input.assign(view.input, view.input + view.input_size);
    record.output_size = view.output_size;
    if (view.data != nullptr) record.data.assign(view.data, view.data + view.data_size);
    record.ok = view.ok;
    record.lock_held = view.lock_held;
    record.time_us = view.time_us;
}

constexpr core::observer kWatcher = {
    .before_request = before_request,
    .after_request = after_request,
    .allow_open = allow_open,
    .opened = opened,
    .close_called = close_called,
    .paused = paused,
    .injected_fault = injected_fault,
    .scripted_read = scripted_read,
    .call = record_call,
};

// The watcher is on from start-up, on a fresh board, in every build that links it.
struct watcher_at_start_up {
    watcher_at_start_up() {
        core::reset();
        core::set_observer(&kWatcher);
    }
};
const watcher_at_start_up watching;

}  // namespace

void reset() {
    core::reset();
    platform::state_guard guard;
    watch = watch_state{};
    most_in_flight = 0;
}

std::vector<driver_call> calls() {
    platform::state_guard guard;
    return watch.calls;
}

void clear_calls() {
    platform::state_guard guard;
    watch.calls.clear();
}

std::vector<driver_call> requests() {
    platform::state_guard guard;
    std::vector<driver_call> result;
    for (const auto& call : watch.calls)
        if (call.is_request()) result.push_back(call);
    return result;
}

uint64_t call_count() { return core::call_count(); }

std::vector<open_record> opens() {
    platform::state_guard guard;
    return watch.opens;
}

std::vector<std::string> open_paths() {
    platform::state_guard guard;
    return watch.open_paths;
}

unsigned open_handle_count() {
    platform::state_guard guard;
    return static_cast<unsigned>(std::count_if(watch.opens.begin(), watch.opens.end(),
                                               [](const open_record& record) { return !record.closed; }));
}

std::vector<pause_record> pauses() {
    platform::state_guard guard;
    return watch.pauses;
}

unsigned max_concurrent_requests() { return most_in_flight.load(); }

void script_read(uint8_t request, uint16_t number, std::vector<uint8_t> bytes) {
    platform::state_guard guard;
    watch.scripts[{request, number}].push_back(std::move(bytes));
}

void set_register(uint8_t request, uint16_t number, std::vector<uint8_t> bytes) {
    core::set_register(request, number, bytes.data(), bytes.size());
}

std::vector<uint8_t> register_content(uint8_t request, uint16_t number) {
    std::vector<uint8_t> content(core::kMaxTransfer);
    const long size = core::register_content(request, number, content.data(), content.size());
    content.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return content;
}

void set_buffer(std::size_t size, bool available) { core::set_buffer(size, available); }

std::vector<uint8_t> buffer_content(std::size_t offset, std::size_t length) {
    std::vector<uint8_t> content(length);
    content.resize(core::read_buffer(offset, content.data(), length));
    return content;
}

void set_request_cost_us(uint64_t microseconds) { core::set_request_cost_us(microseconds); }

uint64_t now_us() { return core::now_us(); }

void refuse_open(bool refuse) {
    platform::state_guard guard;
    watch.refuse_open = refuse;
}

void fail_call(uint64_t n) {
    const uint64_t now = core::call_count();
    platform::state_guard guard;
    watch.failing_calls.insert(now + n);
}

void fail_from_call(uint64_t n) {
    const uint64_t now = core::call_count();
    platform::state_guard guard;
    watch.failing_from = now + n;
}

void fail_register(uint8_t request, uint16_t number, direction dir) {
    platform::state_guard guard;
    watch.failing_registers.insert({{request, number}, static_cast<uint8_t>(dir)});
}

void fail_code(uint32_t code) {
    platform::state_guard guard;
    watch.failing_codes.insert(code);
}

}  // namespace boardsim
