// Replay: the host's driver operations matched, in order, against a recording (replay.h).
//
// The place in the recording is an event and how many times it has been used. An event is one
// operation or a run of identical ones in a row (a poll); a group (a call repeated) is its events
// written out as often as it has rounds, so the place in one is also its round. The host's operation matches the event
// when it is the same operation: the open, a close, or a driver call with the same control code,
// request, register, direction and length, and for a write the same bytes, as many as the
// recording kept. A read run is elastic: while the host repeats its request it gets the run's
// answer, however often; when the host sends the request that follows the run, the replay moves
// on; and once the host has read as often as the recording did, a next event of the same request
// with another answer takes over (a FIFO that became prepared after N reads becomes prepared for
// the host too). Any other run must be sent as often as it was recorded.
//
// The first operation that matches nothing is the departure: it is reported on stderr and (once
// the caller holds no request lock) in the trace, with the recorded line or frame and what was
// sent, and from then on the board behaves as a vanished one.
#include "replay.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "trace.h"
#include "wire.h"

namespace boardsim::replay {
namespace {

namespace wire = boardlink::wire;
namespace platform = boardlink::platform;

constexpr char kPrefix[] = "boardlink simulator: ";

// Everything below is used with the board's state lock held.
struct replay_state {
    recording events;
    bool active = false;
    bool departed = false;
    bool close_owed = false;  // a request failed: the library closes its handle, unrecorded
    std::size_t at = 0;       // the event in use (never a group's head)
    std::size_t group = 0;    // the head of the group it is in, when `round` is not 0
    uint64_t round = 0;       // the group's round in use, from 1; 0 outside a group
    uint64_t used = 0;        // how often it has been used
    char name[160] = "";      // the file, for messages
    char note[480] = "";      // the departure, for the trace
};

constinit replay_state state;
constinit std::atomic<bool> active{false};
// 0: nothing to tell the trace, 1: a departure waits to be written, 2: written.
constinit std::atomic<int> note_state{0};

// What the host sent.
struct sent {
    event_kind kind;
    uint32_t code = 0;
    uint8_t request_code = 0;
    uint16_t number = 0;
    bool read = false;
    uint32_t length = 0;
    const uint8_t* bytes = nullptr;  // a write's bytes, DMA begin's input
};

bool is_vendor_read(const event& e) {
    return e.kind == event_kind::request && e.code == wire::kVendorRequestCode && e.read;
}

bool matches(const event& e, const sent& s) {
    if (e.kind != s.kind) return false;
    if (e.kind != event_kind::request) return true;
    if (e.code != s.code) return false;
    if (e.code == wire::kBufferAddressCode) return true;  // its size is the pointer's, which differs by build
    if (e.length != s.length) return false;
    if (e.code == wire::kVendorRequestCode && (e.request_code != s.request_code || e.number != s.number || e.read != s.read))
        return false;
    const bool carries = e.code == wire::kVendorRequestCode ? !e.read : e.code == wire::kDmaBeginCode;
    if (!carries || e.shown == 0) return true;
    return s.bytes != nullptr && std::memcmp(state.events.bytes(e), s.bytes, e.shown) == 0;
}

// ---- Telling what departed ------------------------------------------------------------------------

class text {
public:
    text(char* out, std::size_t size) : out_(out), size_(size) { out_[0] = '\0'; }
    text& put(const char* format, ...) REPLAY_FORMAT(2, 3) {
        if (used_ + 1 >= size_) return *this;
        va_list arguments;
        va_start(arguments, format);
        const int n = std::vsnprintf(out_ + used_, size_ - used_, format, arguments);
        va_end(arguments);
        if (n > 0) used_ = used_ + static_cast<std::size_t>(n) < size_ ? used_ + static_cast<std::size_t>(n) : size_ - 1;
        return *this;
    }
    text& bytes(const uint8_t* data, uint32_t shown, uint32_t whole) {
        constexpr uint32_t kMostShown = 16;
        if (data == nullptr || whole == 0) return put("-");
        const uint32_t count = shown < kMostShown ? shown : kMostShown;
        for (uint32_t i = 0; i < count; ++i) put(i == 0 ? "%02X" : " %02X", data[i]);
        if (count < whole) put("%s+%u more", count == 0 ? "" : " ", whole - count);
        return *this;
    }

private:
    char* out_;
    std::size_t size_;
    std::size_t used_ = 0;
};

// An operation in the trace's own words (spaces for its tabs).
void describe_request(text& t, uint32_t code, bool vendor, uint8_t request_code, uint16_t number, bool read,
                      uint32_t length) {
    t.put("driver %06X ", code);
    if (vendor) t.put("%02X %04X %c %u ", request_code, number, read ? 'R' : 'W', length);
    else t.put("- - - %u ", length);
}

void describe_event(text& t, const event& e) {
    switch (e.kind) {
    case event_kind::open:
        if (e.error == 0) t.put("call open_usb_board_seiko (the device opened)");
        else t.put("call open_usb_board_seiko (the device could not be opened: error %u)", e.error);
        return;
    case event_kind::close:
        t.put("call close_usb_board (the handle closed%s)", e.error == 0 ? "" : ", failed");
        return;
    case event_kind::group:  // never the place: its events are
        t.put("a repeated call");
        return;
    case event_kind::request:
        break;
    }
    const bool vendor = e.code == wire::kVendorRequestCode;
    describe_request(t, e.code, vendor, e.request_code, e.number, e.read, e.length);
    const bool answer = vendor ? e.read : e.code != wire::kDmaBeginCode;
    if (e.error != 0 && answer) t.put("-");
    else t.bytes(state.events.bytes(e), e.shown, answer && e.returned < e.length ? e.returned : e.length);
    if (answer && e.error == 0 && e.returned < e.length) t.put(" (returned %u of %u)", e.returned, e.length);
    t.put(" %s", e.error == 0 ? "ok" : "failed");
    if (e.repeats > 1) t.put(" x%llu", static_cast<unsigned long long>(e.repeats));
}

void describe_sent(text& t, const sent& s) {
    switch (s.kind) {
    case event_kind::open: t.put("an open of the device"); return;
    case event_kind::close: t.put("a close of the board's handle"); return;
    case event_kind::group:
    case event_kind::request: break;
    }
    const bool vendor = s.code == wire::kVendorRequestCode;
    describe_request(t, s.code, vendor, s.request_code, s.number, s.read, s.length);
    const bool carries = vendor ? !s.read : s.code == wire::kDmaBeginCode;
    if (carries) t.bytes(s.bytes, s.length, s.length);
    else t.put("-");
}

// The departure: `recorded` is the event the host's operation did not match (null: the recording
// had ended). Reported on stderr now; the trace gets it once the caller holds no request lock.
void depart(const event* recorded, const sent& s) {
    state.departed = true;
    char what[420];
    text t(what, sizeof what);
    const char* where_kind = state.events.from_capture() ? "frame" : "line";
    if (recorded != nullptr) {
        t.put("%s %llu: recorded '", where_kind, static_cast<unsigned long long>(recorded->where));
        describe_event(t, *recorded);
        t.put("', sent '");
    } else if (state.events.count() != 0) {
        t.put("the end of the recording (its last %s is %llu), sent '", where_kind,
              static_cast<unsigned long long>(state.events.at(state.events.count() - 1).where));
    } else {
        t.put("the end of the recording (it holds no operation), sent '");
    }
    describe_sent(t, s);
    t.put("'");
    std::fprintf(stderr, "%sthe replay of '%s' departs from the recording at %s; from now on the board behaves as "
                 "vanished\n", kPrefix, state.name, what);
    std::snprintf(state.note, sizeof state.note, "replay departs from the recording at %s", what);
    note_state.store(1, std::memory_order_release);
}

// A place in the recording: an event, and the group and round it is in.
struct place {
    std::size_t at;
    std::size_t group;
    uint64_t round;
};

// The place itself, or when it is a group's head, the group's first event in its first round.
place entered(place p) {
    while (p.at < state.events.count() && state.events.at(p.at).kind == event_kind::group) {
        if (state.events.at(p.at).length == 0) {
            ++p.at;
            continue;
        }
        p.group = p.at;
        p.round = 1;
        ++p.at;
    }
    return p;
}

// The place after `p`: the group's next event, its next round from its first, or what follows it.
place after(place p) {
    if (p.round != 0) {
        const event& head = state.events.at(p.group);
        if (p.at == p.group + head.length) {
            if (p.round < head.repeats) return place{p.group + 1, p.group, p.round + 1};
            return entered(place{p.at + 1, 0, 0});
        }
        return place{p.at + 1, p.group, p.round};
    }
    return entered(place{p.at + 1, 0, 0});
}

place current_place() { return place{state.at, state.group, state.round}; }

void move_to(place p) {
    state.at = p.at;
    state.group = p.group;
    state.round = p.round;
}

// The event the host's operation matches, moving on in the recording; null at a departure.
const event* step(const sent& s) {
    const std::size_t count = state.events.count();
    const auto move_on = [&]() -> const event* {
        const place next_place = after(current_place());
        if (next_place.at >= count) {
            depart(nullptr, s);
            return nullptr;
        }
        const event& next = state.events.at(next_place.at);
        if (!matches(next, s)) {
            depart(&next, s);
            return nullptr;
        }
        move_to(next_place);
        state.used = 1;
        return &next;
    };
    if (state.at >= count) {
        depart(nullptr, s);
        return nullptr;
    }
    const event& current = state.events.at(state.at);
    if (state.used == 0) {
        if (!matches(current, s)) {
            depart(&current, s);
            return nullptr;
        }
        state.used = 1;
        return &current;
    }
    if (matches(current, s)) {
        if (state.used < current.repeats) {
            ++state.used;
            return &current;
        }
        if (!is_vendor_read(current)) return move_on();
        // A poll past the recorded count: the next event takes over when it is the same request
        // (it then has another answer); else the run goes on.
        const place next_place = after(current_place());
        if (next_place.at < count && matches(state.events.at(next_place.at), s)) return move_on();
        if (state.used < UINT64_MAX) ++state.used;
        return &current;
    }
    if (state.used < current.repeats && !is_vendor_read(current)) {
        depart(&current, s);
        return nullptr;
    }
    return move_on();
}

answer failure(uint32_t error) {
    answer a;
    a.error = error;
    return a;
}

}  // namespace

void start(recording r, const char* name) {
    platform::state_guard guard;
    state.events = static_cast<recording&&>(r);
    state.departed = false;
    state.close_owed = false;
    move_to(entered(place{0, 0, 0}));
    state.used = 0;
    std::snprintf(state.name, sizeof state.name, "%s", name);
    state.note[0] = '\0';
    note_state.store(0, std::memory_order_relaxed);
    state.active = true;
    active.store(true, std::memory_order_release);
}

void stop() {
    platform::state_guard guard;
    active.store(false, std::memory_order_release);
    state.active = false;
    state.events.clear();
}

bool on() { return active.load(std::memory_order_acquire); }

answer open() {
    if (state.events.from_capture() && !state.departed) return answer{true, 0, 0};  // a capture holds no opens
    if (state.departed) return failure(kVanished);
    state.close_owed = false;
    const event* e = step(sent{event_kind::open});
    if (e == nullptr) return failure(kVanished);
    if (e->error != 0) return failure(e->error);
    state.close_owed = false;
    return answer{true, 0, 0};
}

answer close(bool was_open) {
    if (!was_open || state.departed || state.events.from_capture()) return answer{true, 0, 0};
    const std::size_t next = state.used == 0 ? state.at : after(current_place()).at;
    const bool next_is_close = next < state.events.count() && state.events.at(next).kind == event_kind::close;
    if (state.close_owed) {
        // After a failed request the library closes its handle itself, which the trace has no line
        // for; a close the recording holds next is the host's own and is matched.
        state.close_owed = false;
        if (!next_is_close) return answer{true, 0, 0};
    }
    // A failure that sent no failed request (a FIFO wait that reached its time limit) closes the
    // handle too, unrecorded: a close where the recording opens the board again next, or ends, is
    // that close. Whoever made it, the board is closed where the recording has it closed.
    if (!next_is_close && (next >= state.events.count() || state.events.at(next).kind == event_kind::open))
        return answer{true, 0, 0};
    const event* e = step(sent{event_kind::close});
    if (e == nullptr) return failure(kVanished);
    if (e->error != 0) return failure(e->error);
    return answer{true, 0, 0};
}

answer control(uint32_t code, const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t out_size) {
    const bool vendor = code == wire::kVendorRequestCode;
    if (state.events.from_capture() && !vendor && !state.departed) {
        answer pass;
        pass.ok = true;
        pass.pass = true;  // DMA and the buffer address never reach the bus: the board answers them
        return pass;
    }
    if (state.departed) return failure(kVanished);
    state.close_owed = false;  // owed only right after the failure
    sent s{event_kind::request};
    s.code = code;
    if (vendor) {
        if (in == nullptr || in_size != 10) return failure(87);  // no control request: as the board refuses it
        s.read = in[0] == wire::kDirectionRead;
        s.request_code = in[4];
        s.number = static_cast<uint16_t>(in[6] | in[7] << 8);
        s.length = out_size;
        s.bytes = s.read ? nullptr : out;
    } else if (code == wire::kDmaBeginCode) {
        s.length = in_size;
        s.bytes = in;
    } else {
        s.length = out_size;
    }
    const event* e = step(s);
    if (e == nullptr) return failure(kVanished);
    if (e->error != 0) {
        state.close_owed = true;
        return failure(e->error);
    }
    answer a;
    a.ok = true;
    if (code == wire::kBufferAddressCode) {
        a.pass = true;  // the simulator's own buffer
        return a;
    }
    if (vendor && s.read) {
        const uint32_t delivered = e->returned < out_size ? e->returned : out_size;
        if (out != nullptr && delivered != 0) {
            const uint32_t known = e->shown < delivered ? e->shown : delivered;
            if (known != 0) std::memcpy(out, state.events.bytes(*e), known);
            if (delivered > known) std::memset(out + known, 0, delivered - known);
        }
        a.returned = out != nullptr ? delivered : 0;
    } else if (vendor) {
        a.returned = out_size;
    }
    return a;
}

void tell_trace() {
    if (note_state.load(std::memory_order_acquire) != 1) [[likely]]
        return;
    if (platform::request_lock_held_by_caller()) return;
    int expected = 1;
    if (!note_state.compare_exchange_strong(expected, 2, std::memory_order_acq_rel)) return;
    const char* pieces[] = {state.note};
    boardlink::trace::note(pieces, 1);
}

}  // namespace boardsim::replay
