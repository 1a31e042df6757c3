// The whole library under libFuzzer: any sequence of exports with any arguments against the
// simulated board, with scripted answers of any length, injected driver faults, and the slot
// opened, closed, cleared, pointed at a stale handle or passed as a null address along the way.
// The sanitizers catch crashes and undefined behaviour; the checks below hold every export to
// the slot rules of its row.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board_watch.h"
#include "boardlink.h"
#include "call_args.h"

namespace boardfuzz {

// ---- Arguments ----------------------------------------------------------------------------------

namespace {

// Values where the library's encodings wrap, cut, shift out or divide: digit triples, bit masks,
// low bytes and 16 bits, the time-speed dividend, lamp levels and transfer lengths.
constexpr int32_t kEdgeInts[] = {
    0,      1,      -1,     2,      3,      4,      5,          6,       7,      8,       9,
    16,     18,     31,     32,     36,     39,     48,         72,      -25,    -32,     100,
    255,    256,    0x101,  0x1FF,  300,    999,    1000,       -4899,   -4900,  20799,   20800,
    25600,  65535,  65536,  70000,  406435, 406436, -406435,    -406436, INT_MAX, INT_MIN, INT_MIN + 1,
    INT_MAX - 1, 0x7FFF, -0x8000,
};

const float kEdgeFloats[] = {
    NAN, -NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 1.0f, 4.0f, 0.25f, -1.0f, FLT_MAX, -FLT_MAX, FLT_MIN,
    FLT_TRUE_MIN, 1e30f, 2147483648.0f, -2147483904.0f,
};

int32_t take_int(FuzzedDataProvider& input) {
    if (input.ConsumeBool()) return input.PickValueInArray(kEdgeInts);
    return input.ConsumeIntegral<int32_t>();
}

float take_float(FuzzedDataProvider& input) {
    if (input.ConsumeBool()) return input.PickValueInArray(kEdgeFloats);
    const uint32_t bits = input.ConsumeIntegral<uint32_t>();
    float value;
    static_assert(sizeof value == sizeof bits);
    __builtin_memcpy(&value, &bits, sizeof value);
    return value;
}

constexpr uint8_t kCanaryByte = 0xA5;
constexpr int32_t kCanaryWord = 0x5A5A5A5A;
constexpr uint32_t kLongestTransfer = 0xFFFF;  // a control transfer's 16-bit length

}  // namespace

call_args::call_args(FuzzedDataProvider& input) {
    for (int32_t& value : ints_) value = take_int(input);
    real_ = take_float(input);
    const std::size_t given = input.ConsumeIntegralInRange<std::size_t>(0, 24);
    for (std::size_t n = 0; n < given; ++n) given_values_.push_back(take_int(input));
}

int32_t* call_args::values(std::size_t count) {
    values_.assign(count, 0);
    for (std::size_t n = 0; n < count; ++n)
        values_[n] = n < given_values_.size() ? given_values_[n] : static_cast<int32_t>(n * 37u) - 400;
    values_before_ = values_;
    return values_.data();
}

uint8_t* call_args::byte() {
    byte_.assign(1, kCanaryByte);
    return byte_.data();
}

int32_t* call_args::word() {
    word_.assign(1, kCanaryWord);
    return word_.data();
}

void* call_args::buffer(int32_t length) {
    const uint32_t size = static_cast<uint32_t>(length);
    buffer_.assign(size <= kLongestTransfer && size != 0 ? size : 1, kCanaryByte);
    return buffer_.data();
}

// ---- The checks ---------------------------------------------------------------------------------

namespace {

[[noreturn]] void broken(const char* name, const char* what) {
    std::fprintf(stderr, "\n%s broke a rule: %s\ndriver calls of this export:\n", name, what);
    for (const std::string& line : boardsim::describe(boardsim::calls())) std::fprintf(stderr, "    %s\n", line.c_str());
    std::abort();
}

void require(bool holds, const char* name, const char* what) {
    if (!holds) broken(name, what);
}

bool handle_closed(intptr_t handle) {
    for (const auto& record : boardsim::opens())
        if (record.handle == handle) return record.closed;
    return false;
}

struct before_call {
    intptr_t slot;       // the slot's value, 0 for a null slot address
    unsigned open_handles;
    std::size_t pauses;
};

void check(const export_row& row, const before_call& before, intptr_t* slot, int64_t result, const call_args& args) {
    const char* name = row.name;
    const auto calls = boardsim::calls();
    const intptr_t after = slot != nullptr ? *slot : 0;

    const auto pauses = boardsim::pauses();
    for (std::size_t n = before.pauses; n < pauses.size(); ++n)
        require(!pauses[n].lock_held, name, "paused while holding the request lock");

    if (row.holds == rule::opens) {
        require(calls.size() <= 1, name, "sent more than the opening write");
        if (result == 0) {
            require(boardsim::open_handle_count() == before.open_handles, name, "left a handle open after giving 0");
        } else {
            require(calls.size() == 1 && calls[0].ok && calls[0].handle == result, name,
                    "gave a handle without a successful opening write on it");
            require(boardsim::open_handle_count() == before.open_handles + 1, name, "did not open one new handle");
        }
        return;
    }

    if (before.slot == 0) require(calls.empty(), name, "sent on a closed slot");
    require(after == before.slot || after == 0, name, "stored something other than 0 in the slot");
    for (const auto& call : calls) {
        if (call.code != boardsim::kVendorRequestCode) continue;
        require(call.lock_held, name, "sent a control request without the request lock");
        require(call.handle == before.slot, name, "sent on a handle that is not the slot's");
    }
    if (result == 0) require(!args.values_changed(), name, "changed the caller's array and failed");

    switch (row.holds) {
    case rule::does_nothing:
        require(calls.empty() && after == before.slot && result == 1, name, "did something");
        return;
    case rule::sends_nothing:
        require(calls.empty() && after == before.slot, name, "sent or touched the slot");
        return;
    case rule::closes:
        require(calls.empty(), name, "sent while closing");
        require(slot == nullptr || after == 0, name, "left the slot set");
        return;
    case rule::own:
        return;
    case rule::convention:
    case rule::value_result:
        break;
    case rule::opens:
        return;
    }

    bool failed = false;
    for (std::size_t n = 0; n < calls.size(); ++n) {
        if (calls[n].ok) continue;
        failed = true;
        require(n + 1 == calls.size(), name, "went on after a failed request");
    }
    if (failed || (result == 0 && row.holds == rule::convention)) {
        require(result == 0, name, "reported success after a failed request");
        require(after == 0, name, "left the slot set after failing");
        require(before.slot == 0 || failed, name, "gave 0 with every request successful");
        require(before.slot == 0 || handle_closed(before.slot), name, "failed without closing the handle");
    } else {
        require(after == before.slot, name, "changed the slot without failing");
    }
}

// ---- The input's actions --------------------------------------------------------------------------

// Registers the library reads and writes, so that scripted answers meet the exports that read them.
constexpr uint16_t kKnownRegisters[] = {0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x11, 0x12, 0x13,
                                        0x14, 0x17, 0x80, 0xE0, 0x00, 0x02, 0x03, 0x0A};
constexpr uint8_t kRequestCodes[] = {0xB8, 0xB8, 0xB8, 0xB9, 0xB7};
constexpr uint32_t kDriverCodes[] = {boardsim::kVendorRequestCode, boardsim::kDmaBeginCode, boardsim::kDmaEndCode,
                                     boardsim::kBufferAddressCode};

uint16_t take_register(FuzzedDataProvider& input) {
    if (input.ConsumeBool()) return input.PickValueInArray(kKnownRegisters);
    return input.ConsumeIntegral<uint16_t>();
}

struct session {
    intptr_t slot = 0;
    std::vector<intptr_t> handles;  // every handle the session has seen, closed ones too
};

void call_export(FuzzedDataProvider& input, session& s) {
    const export_row& row = kExports[input.ConsumeIntegralInRange<std::size_t>(0, kExportCount - 1)];
    const bool null_slot = input.ConsumeIntegralInRange<uint8_t>(0, 15) == 0;
    call_args args(input);
    intptr_t* slot = null_slot ? nullptr : &s.slot;
    const before_call before{null_slot ? 0 : s.slot, boardsim::open_handle_count(), boardsim::pauses().size()};
    boardsim::clear_calls();
    const int64_t result = row.call(slot, args);
    check(row, before, slot, result, args);
    if (row.holds == rule::opens && result != 0) s.handles.push_back(static_cast<intptr_t>(result));
}

void change_board(FuzzedDataProvider& input, session& s) {
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
    case 1: {
        const uint8_t request = input.PickValueInArray(kRequestCodes);
        const uint16_t number = take_register(input);
        boardsim::script_read(request, number, input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 80)));
        break;
    }
    case 2: {
        const uint16_t number = take_register(input);
        boardsim::set_register(0xB8, number, input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 8)));
        break;
    }
    case 3:
        boardsim::fail_call(input.ConsumeIntegralInRange<uint64_t>(1, 6));
        break;
    case 4: {
        const uint8_t request = input.PickValueInArray(kRequestCodes);
        const uint16_t number = take_register(input);
        boardsim::fail_register(request, number, input.ConsumeBool() ? boardsim::direction::read : boardsim::direction::write);
        break;
    }
    case 5:
        if (input.ConsumeBool()) {
            boardsim::fail_from_call(input.ConsumeIntegralInRange<uint64_t>(1, 40));
        } else if (input.ConsumeBool()) {
            boardsim::refuse_open(input.ConsumeBool());
        } else {
            boardsim::fail_code(input.PickValueInArray(kDriverCodes));
        }
        break;
    case 6:
        // The host clears its slot, or stores a handle it had before (perhaps closed since).
        if (input.ConsumeBool() || s.handles.empty()) {
            s.slot = 0;
        } else {
            s.slot = s.handles[input.ConsumeIntegralInRange<std::size_t>(0, s.handles.size() - 1)];
        }
        break;
    default:
        // Every request takes some of the board's time, so a FIFO wait on a board that never
        // prepares reaches its time limit within a few thousand reads.
        boardsim::set_request_cost_us(input.ConsumeIntegralInRange<uint64_t>(5'000, 100'000));
        break;
    }
}

}  // namespace
}  // namespace boardfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace boardfuzz;
    FuzzedDataProvider input(data, size);
    boardsim::reset();
    boardsim::set_request_cost_us(10'000);
    session s;
    s.slot = open_usb_board_seiko();
    if (s.slot == 0) std::abort();
    s.handles.push_back(s.slot);
    while (input.remaining_bytes() > 0) {
        if (input.ConsumeIntegralInRange<uint8_t>(0, 3) != 0) {
            call_export(input, s);
        } else {
            change_board(input, s);
        }
    }
    return 0;
}
