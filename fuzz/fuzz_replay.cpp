// libFuzzer over the simulator's replay reader (boardlink/sim/replay.h): every input is read as a
// recording, the trace or capture it would be taken for. The sanitizers catch crashes, leaks and
// undefined behaviour; the checks below hold the reader to what it promises:
//   - a read that fails tells its problem, and leaves the recording empty;
//   - read through a source that gives a few bytes at a time (as a slow file or a pipe does), the
//     input reads the same: the same outcome and the same events;
//   - a recording's events are runs of at least one and their bytes lie in its bytes; a group holds
//     at least one event, all of them in the recording, and no group;
//   - a recording replayed against its own operations (each sent as often as it was recorded, a
//     group's events round after round) never departs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "replay.h"
#include "wire.h"

namespace {

namespace replay = boardsim::replay;
namespace wire = boardlink::wire;

constexpr uint64_t kMostSent = 20000;  // operations sent in the self-replay of one input

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_replay: %s\n", what);
    std::abort();
}

struct problems {
    int count = 0;
};

void count_problem(void* context, const char* message) {
    if (message == nullptr || message[0] == '\0') fail("a problem without a message");
    ++static_cast<problems*>(context)->count;
}

// Bytes from memory, a few at a time: 1 to 7, by the input's own bytes.
struct trickle {
    const uint8_t* data;
    std::size_t size;
    std::size_t at;
};

int64_t read_trickle(void* context, char* out, uint32_t size, char*, uint32_t) {
    auto* t = static_cast<trickle*>(context);
    std::size_t step = t->at < t->size ? 1 + t->data[t->at] % 7 : 0;
    if (step > size) step = size;
    if (step > t->size - t->at) step = t->size - t->at;
    if (step != 0) std::memcpy(out, t->data + t->at, step);
    t->at += step;
    return static_cast<int64_t>(step);
}

bool same_events(const replay::recording& a, const replay::recording& b) {
    if (a.count() != b.count() || a.from_capture() != b.from_capture()) return false;
    for (std::size_t i = 0; i < a.count(); ++i) {
        const replay::event& x = a.at(i);
        const replay::event& y = b.at(i);
        if (x.repeats != y.repeats || x.where != y.where || x.code != y.code || x.length != y.length ||
            x.error != y.error || x.returned != y.returned || x.shown != y.shown || x.number != y.number ||
            x.request_code != y.request_code || x.kind != y.kind || x.read != y.read ||
            (x.shown != 0 && std::memcmp(a.bytes(x), b.bytes(y), x.shown) != 0))
            return false;
    }
    return true;
}

// Sends each recorded operation as often as it was recorded, a group's events round after round;
// none may depart.
void replay_itself(replay::recording r) {
    // The events in the order they are made, each made its run's count of times.
    std::vector<std::size_t> order;
    uint64_t sends = 0;
    const auto made = [&](std::size_t i) {
        const replay::event& e = r.at(i);
        order.push_back(i);
        sends += e.repeats;
        return e.length <= 0xFFFF && sends <= kMostSent;  // else no transfer the library can send, or too many
    };
    for (std::size_t i = 0; i < r.count();) {
        const replay::event& e = r.at(i);
        if (e.kind != replay::event_kind::group) {
            if (!made(i)) return;
            ++i;
            continue;
        }
        for (uint64_t round = 0; round < e.repeats; ++round)
            for (std::size_t j = 1; j <= e.length; ++j)
                if (!made(i + j)) return;
        i += 1 + e.length;
    }
    std::vector<std::vector<uint8_t>> bytes;
    for (std::size_t i = 0; i < r.count(); ++i) {
        const replay::event& e = r.at(i);
        std::vector<uint8_t> shown(e.kind == replay::event_kind::group ? 8u : e.length + 8u, 0);
        if (e.shown != 0) std::memcpy(shown.data(), r.bytes(e), e.shown);
        bytes.push_back(shown);
    }
    std::vector<replay::event> events;
    for (std::size_t i = 0; i < r.count(); ++i) events.push_back(r.at(i));
    const bool capture = r.from_capture();
    replay::start(static_cast<replay::recording&&>(r), "fuzz");
    std::vector<uint8_t> out(0x10000 + 8);
    for (const std::size_t i : order) {
        const replay::event& e = events[i];
        for (uint64_t n = 0; n < e.repeats; ++n) {
            replay::answer a;
            switch (e.kind) {
            case replay::event_kind::open: a = replay::open(); break;
            case replay::event_kind::close: a = replay::close(true); break;
            case replay::event_kind::group: fail("a group's head is made as an operation");
            case replay::event_kind::request: {
                const wire::control_block block = wire::make_control_block(e.read ? 1 : 0, e.request_code, e.number);
                if (e.code == wire::kVendorRequestCode) {
                    uint8_t* data = e.read ? out.data() : bytes[i].data();
                    a = replay::control(e.code, block.data(), 10, data, e.length);
                } else if (e.code == wire::kDmaBeginCode) {
                    a = replay::control(e.code, bytes[i].data(), e.length, nullptr, 0);
                } else {
                    a = replay::control(e.code, nullptr, 0, out.data(), e.length);
                }
                if (a.ok && e.code == wire::kVendorRequestCode && e.read &&
                    (a.returned != e.returned || (e.shown != 0 && std::memcmp(out.data(), bytes[i].data(), e.shown) != 0)))
                    fail("a replayed read answers other than the recording");
                break;
            }
            }
            if (!a.ok && a.error == replay::kVanished) {
                std::fprintf(stderr, "event %zu of %zu (capture %d)\n", i, events.size(), capture ? 1 : 0);
                fail("a recording replayed against itself departs");
            }
        }
    }
    replay::stop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const uint32_t session = size != 0 && data[0] == '#' ? 1 + size % 2 : 1;
    problems whole_problems;
    replay::recording whole;
    const bool ok = replay::read_recording(data, size, session, whole, count_problem, &whole_problems);
    if (ok != (whole_problems.count == 0)) fail("a read failed without telling why, or told a problem and read");
    if (!ok && whole.count() != 0) fail("a failed read left events");
    for (std::size_t i = 0; i < whole.count(); ++i) {
        const replay::event& e = whole.at(i);
        if (e.repeats == 0) fail("a run of no operation");
        if (uint64_t{e.data_at} + e.shown > whole.byte_count()) fail("an event's bytes lie outside the recording's");
        if (e.kind == replay::event_kind::group) {
            if (e.length == 0 || e.length >= whole.count() - i) fail("a group of no event, or of events past the end");
            for (std::size_t j = 1; j <= e.length; ++j)
                if (whole.at(i + j).kind == replay::event_kind::group) fail("a group in a group");
        }
    }

    problems piece_problems;
    replay::recording pieces;
    trickle source{data, size, 0};
    const bool pieces_ok =
        replay::read_recording(replay::byte_source{read_trickle, &source}, session, pieces, count_problem, &piece_problems);
    if (pieces_ok != ok || !same_events(whole, pieces)) fail("read a few bytes at a time, the input reads otherwise");

    if (ok) replay_itself(static_cast<replay::recording&&>(whole));
    return 0;
}
