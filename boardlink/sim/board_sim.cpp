#include "board_sim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "board_model.h"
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
    std::vector<uint8_t> buffer;  // kDefaultBufferSize bytes after reset()
    bool buffer_available = true;
    uint64_t clock_us = 0;
    uint64_t request_cost_us = kDefaultRequestCostUs;
    bool recording = true;

    // The behavioural board, when it is on; otherwise registers are plain memory.
    std::unique_ptr<board_model> model;
    // With the real clock the board's time also follows the steady clock and pauses really sleep.
    bool real_clock = false;
    std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace{nullptr, std::fclose};

    bool refuse_open = false;
    std::set<uint64_t> failing_calls;
    uint64_t failing_from = 0;  // 0: none
    std::set<std::pair<register_key, uint8_t>> failing_registers;
    std::set<uint32_t> failing_codes;
};

std::mutex state_mutex;

// Made on first use, so the simulator's start-up (another file's static initialisation) can
// reach it safely.
board_state& board() {
    static board_state the_board = [] {
        board_state fresh;
        fresh.buffer.assign(kDefaultBufferSize, 0);
        return fresh;
    }();
    return the_board;
}
std::atomic<unsigned> requests_in_flight{0};
std::atomic<unsigned> most_in_flight{0};

uint64_t board_time_us() {
    uint64_t now = board().clock_us;
    if (board().real_clock) {
        now += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - board().epoch)
                                         .count());
    }
    return now;
}

open_record* find_open(intptr_t handle) {
    for (auto& record : board().opens)
        if (record.handle == handle) return &record;
    return nullptr;
}

bool fault_for(uint64_t sequence, uint32_t code) {
    return board().failing_calls.count(sequence) != 0 || (board().failing_from != 0 && sequence >= board().failing_from) ||
           board().failing_codes.count(code) != 0;
}

// Answers one vendor control request; `fail` already holds the injected faults.
bool answer_request(const uint8_t* block, void* out, uint32_t out_size, bool fail, std::vector<uint8_t>* record) {
    const uint8_t dir = block[0];
    const register_key key{block[4], static_cast<uint16_t>(block[6] | block[7] << 8)};
    if (board().failing_registers.count({key, dir}) != 0) fail = true;
    if (out_size > kMaxTransfer || (out == nullptr && out_size != 0) || dir > 1) return false;
    auto* bytes = static_cast<uint8_t*>(out);
    if (dir == 0) {
        // The bytes offered are recorded whether or not the board takes them.
        if (record) record->assign(bytes, bytes + out_size);
        if (fail) return false;
        if (board().model && key.first == kRegisterRequestCode)
            board().model->write_register(key.second, bytes, out_size, board_time_us());
        else
            board().registers[key].assign(bytes, bytes + out_size);
        return true;
    }
    if (fail) return false;
    std::size_t delivered = out_size;
    auto script = board().scripts.find(key);
    if (script != board().scripts.end() && !script->second.empty()) {
        const std::vector<uint8_t>& answer = script->second.front();
        delivered = std::min<std::size_t>(answer.size(), out_size);
        std::copy_n(answer.begin(), delivered, bytes);
        script->second.pop_front();
    } else if (board().model && key.first == kRegisterRequestCode) {
        delivered = board().model->read_register(key.second, bytes, out_size, board_time_us());
    } else if (auto content = board().registers.find(key); content != board().registers.end()) {
        const std::size_t have = std::min<std::size_t>(content->second.size(), out_size);
        std::copy_n(content->second.begin(), have, bytes);
        std::fill(bytes + have, bytes + out_size, uint8_t{0});
    } else if (out_size != 0) {
        std::memset(bytes, 0, out_size);
    }
    if (record) record->assign(bytes, bytes + delivered);
    return true;
}

// One line per driver call: the board's time in seconds, the control code, and for a control
// request its request code, register, direction, length and the bytes sent or delivered.
void write_trace(std::FILE* file, uint64_t time_us, uint32_t code, const void* in, uint32_t in_size, const void* out,
                 uint32_t out_size, bool ok) {
    std::fprintf(file, "%llu.%06llu\t%06X", static_cast<unsigned long long>(time_us / 1'000'000),
                 static_cast<unsigned long long>(time_us % 1'000'000), code);
    const auto* block = static_cast<const uint8_t*>(in);
    if (code == kVendorRequestCode && in_size == 10 && block != nullptr) {
        const bool read = block[0] == 1;
        std::fprintf(file, "\t%02X\t%04X\t%c\t%u\t", block[4], block[6] | block[7] << 8, read ? 'R' : 'W', out_size);
        const auto* data = static_cast<const uint8_t*>(out);
        const uint32_t shown = (ok || !read) && data != nullptr ? std::min(out_size, kMaxTransfer) : 0;
        for (uint32_t i = 0; i < shown; ++i) std::fprintf(file, i == 0 ? "%02X" : " %02X", data[i]);
    } else {
        std::fprintf(file, "\t-\t-\t-\t%u\t", in_size + out_size);
    }
    std::fprintf(file, "\t%s\n", ok ? "ok" : "failed");
    std::fflush(file);
}

}  // namespace

// ---- The driver side --------------------------------------------------------------------------

namespace driver {

intptr_t open(const char* path) {
    std::lock_guard guard(state_mutex);
    board().open_paths.emplace_back(path);
    if (board().refuse_open || std::strcmp(path, kDevicePath) != 0) return 0;
    const intptr_t handle = board().next_handle;
    board().next_handle += 4;
    board().opens.push_back({handle, false, 0});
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
        const uint64_t sequence = ++board().sequence;
        const uint64_t time_us = board_time_us();
        driver_call* record = nullptr;
        if (board().recording) {
            record = &board().calls.emplace_back();
            record->sequence = sequence;
            record->handle = handle;
            record->code = code;
            if (in != nullptr) record->input.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + in_size);
            record->output_size = out_size;
            record->lock_held = boardlink::request_lock_held();
            record->time_us = time_us;
        }
        const open_record* opened = find_open(handle);
        const bool fail = fault_for(sequence, code) || opened == nullptr || opened->closed;
        std::vector<uint8_t>* data = record ? &record->data : nullptr;
        switch (code) {
        case kVendorRequestCode:
            if (!board().real_clock) board().clock_us += board().request_cost_us;
            ok = in_size == 10 && in != nullptr &&
                 answer_request(static_cast<const uint8_t*>(in), out, out_size, fail, data);
            break;
        case kDmaBeginCode:
            ok = !fail && in_size == 4 && in != nullptr;
            break;
        case kDmaEndCode:
            ok = !fail;
            if (ok && board().model) board().model->dma_end();
            break;
        case kBufferAddressCode:
            if (!fail && out != nullptr && out_size >= sizeof(uintptr_t)) {
                const uintptr_t address =
                    board().buffer_available ? reinterpret_cast<uintptr_t>(board().buffer.data()) : 0;
                std::memcpy(out, &address, sizeof address);
                if (data) data->assign(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + sizeof address);
                ok = true;
            }
            break;
        default:
            break;
        }
        if (record) record->ok = ok;
        if (board().trace) write_trace(board().trace.get(), time_us, code, in, in_size, out, out_size, ok);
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
    bool sleep = false;
    {
        std::lock_guard guard(state_mutex);
        board().pauses.push_back({ms, held});
        sleep = board().real_clock;
        if (!sleep) board().clock_us += uint64_t{ms} * 1000;
    }
    if (sleep) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint64_t now_ms() {
    std::lock_guard guard(state_mutex);
    return board_time_us() / 1000;
}

}  // namespace driver

// ---- The test side ----------------------------------------------------------------------------

void reset() {
    std::lock_guard guard(state_mutex);
    // The shared buffer's storage is kept, zeroed: tests and the fuzzer reset the board for every
    // case, and a fresh megabyte each time costs more than the case.
    std::vector<uint8_t> buffer = std::move(board().buffer);
    board() = board_state{};
    buffer.assign(kDefaultBufferSize, 0);
    board().buffer = std::move(buffer);
    most_in_flight = 0;
}

std::vector<driver_call> calls() {
    std::lock_guard guard(state_mutex);
    return board().calls;
}

void clear_calls() {
    std::lock_guard guard(state_mutex);
    board().calls.clear();
}

std::vector<driver_call> requests() {
    std::lock_guard guard(state_mutex);
    std::vector<driver_call> result;
    for (const auto& call : board().calls)
        if (call.is_request()) result.push_back(call);
    return result;
}

uint64_t call_count() {
    std::lock_guard guard(state_mutex);
    return board().sequence;
}

std::vector<open_record> opens() {
    std::lock_guard guard(state_mutex);
    return board().opens;
}

std::vector<std::string> open_paths() {
    std::lock_guard guard(state_mutex);
    return board().open_paths;
}

unsigned open_handle_count() {
    std::lock_guard guard(state_mutex);
    return static_cast<unsigned>(std::count_if(board().opens.begin(), board().opens.end(),
                                               [](const open_record& record) { return !record.closed; }));
}

std::vector<pause_record> pauses() {
    std::lock_guard guard(state_mutex);
    return board().pauses;
}

unsigned max_concurrent_requests() { return most_in_flight.load(); }

void script_read(uint8_t request, uint16_t number, std::vector<uint8_t> bytes) {
    std::lock_guard guard(state_mutex);
    board().scripts[{request, number}].push_back(std::move(bytes));
}

void set_register(uint8_t request, uint16_t number, std::vector<uint8_t> bytes) {
    std::lock_guard guard(state_mutex);
    board().registers[{request, number}] = std::move(bytes);
}

std::vector<uint8_t> register_content(uint8_t request, uint16_t number) {
    std::lock_guard guard(state_mutex);
    auto found = board().registers.find({request, number});
    return found == board().registers.end() ? std::vector<uint8_t>{} : found->second;
}

void set_buffer(std::size_t size, bool available) {
    std::lock_guard guard(state_mutex);
    board().buffer.assign(size, 0);
    board().buffer_available = available;
}

std::vector<uint8_t> buffer_content(std::size_t offset, std::size_t length) {
    std::lock_guard guard(state_mutex);
    if (offset > board().buffer.size()) return {};
    length = std::min(length, board().buffer.size() - offset);
    const auto first = board().buffer.begin() + static_cast<std::ptrdiff_t>(offset);
    return {first, first + static_cast<std::ptrdiff_t>(length)};
}

void set_request_cost_us(uint64_t microseconds) {
    std::lock_guard guard(state_mutex);
    board().request_cost_us = microseconds;
}

uint64_t now_us() {
    std::lock_guard guard(state_mutex);
    return board_time_us();
}

void set_recording(bool on) {
    std::lock_guard guard(state_mutex);
    board().recording = on;
}

void use_model(const model_settings& settings) {
    std::lock_guard guard(state_mutex);
    board().model = std::make_unique<board_model>(settings);
}

void use_real_clock(bool on) {
    std::lock_guard guard(state_mutex);
    board().clock_us = board_time_us();
    board().real_clock = on;
    board().epoch = std::chrono::steady_clock::now();
}

bool trace_to_file(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    std::fputs("# time_s\tcode\trequest\tregister\tdirection\tlength\tbytes\tresult\n", file);
    std::lock_guard guard(state_mutex);
    board().trace.reset(file);
    return true;
}

void apply(const sim_settings& settings) {
    use_model(settings.model);
    use_real_clock(settings.real_clock);
    set_request_cost_us(settings.request_us);
    set_buffer(settings.buffer_bytes);
    refuse_open(!settings.board_present);
}

void refuse_open(bool refuse) {
    std::lock_guard guard(state_mutex);
    board().refuse_open = refuse;
}

void fail_call(uint64_t n) {
    std::lock_guard guard(state_mutex);
    board().failing_calls.insert(board().sequence + n);
}

void fail_from_call(uint64_t n) {
    std::lock_guard guard(state_mutex);
    board().failing_from = board().sequence + n;
}

void fail_register(uint8_t request, uint16_t number, direction dir) {
    std::lock_guard guard(state_mutex);
    board().failing_registers.insert({{request, number}, static_cast<uint8_t>(dir)});
}

void fail_code(uint32_t code) {
    std::lock_guard guard(state_mutex);
    board().failing_codes.insert(code);
}

}  // namespace boardsim
