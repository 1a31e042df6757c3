// libFuzzer over every reader of a file from outside: the simulator's setting file
// (boardsim::parse_settings), the library's trace and the pcap and pcapng captures (tracekit).
// Each input goes to all of them. The sanitizers catch crashes, leaks and undefined behaviour; the
// checks below hold what is read to what can be said of it:
//   - a read that fails says why, and hands back nothing;
//   - read as a stream handed over a few bytes at a time (as a FIFO does), the input reads the
//     same: the same errors, or records whose text is that of the whole session;
//   - a session that was read renders as text, and (when small) as JSON that parses back;
//   - it compares alike with itself;
//   - written as a USBPcap capture (up to a bound on its transfers), it reads back to the same
//     control requests, field for field, with each export result the writer carried in a
//     comment on the request that ended its call.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "board_model.h"
#include "tracekit.h"

namespace {

constexpr uint64_t kMostTransfers = 4096;  // keeps a repeat count of millions from filling memory
// JSON costs most of a run (nlohmann's code is instrumented too): it is checked on sessions of this
// many calls and request lines or fewer, which is most of what the fuzzer makes.
constexpr std::size_t kMostJsonEntries = 64;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_readers: %s\n", what);
    std::abort();
}

void ignore_problem(void*, unsigned, const char*) {}

// The control requests a capture of `s` holds, one per transfer, as reading it back gives them.
std::vector<tracekit::request> transfers_of(const tracekit::session& s) {
    std::vector<tracekit::request> out;
    for (const tracekit::request& r : s.requests) {
        if (!tracekit::in_capture(r)) continue;
        tracekit::request t = r;
        if (t.read && t.result != tracekit::outcome::ok) {  // no answer is written
            t.data.clear();
            t.returned.reset();
        }
        for (uint32_t n = 0; n < r.repeats; ++n) out.push_back(t);
    }
    return out;
}

void check_session(const tracekit::session& s) {
    if (tracekit::render_text(s).empty()) fail("a session rendered as no text");
    if (s.calls.size() + s.requests.size() <= kMostJsonEntries &&
        !nlohmann::json::accept(tracekit::render_json(s, false)))
        fail("a session rendered as JSON that does not parse");
    const tracekit::diff_result self = tracekit::diff(s, s);
    if (!self.alike) fail("a session does not compare alike with itself");

    if (tracekit::request_count(s) > kMostTransfers) return;
    std::string capture, error;
    tracekit::capture_summary summary;
    if (!tracekit::make_pcapng(s, capture, summary, error, {.max_transfers = kMostTransfers}))
        fail("a session within the bound was not written");
    const tracekit::read_result back = tracekit::read_capture(capture);
    if (!back.ok) fail("a written capture does not read back");
    // A call made again (repeat lines) has its requests written again where its repeat line
    // stands: a session with repeat lines is held to reading back whole and to its results below,
    // not request by request.
    const bool made_again = std::any_of(s.calls.begin(), s.calls.end(),
                                        [](const tracekit::call& c) { return tracekit::times_made(c) > 1; });
    const std::vector<tracekit::request> expected = made_again ? std::vector<tracekit::request>() : transfers_of(s);
    if (!made_again && back.value.requests.size() != expected.size())
        fail("a capture reads back another number of requests");
    if (made_again && back.value.requests.size() < transfers_of(s).size())
        fail("a capture of calls made again reads back fewer requests than the calls made once");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const tracekit::request& a = expected[i];
        const tracekit::request& b = back.value.requests[i];
        if (a.request_code != b.request_code || a.number != b.number || a.index != b.index || a.read != b.read ||
            a.length != b.length || a.data != b.data || a.returned != b.returned || a.result != b.result)
            fail("a request read back from its capture differs");
        if (tracekit::decode(a).text != tracekit::decode(b).text) fail("a request read back decodes otherwise");
    }
    uint64_t results = 0;
    for (const tracekit::request& b : back.value.requests) {
        if (!b.ends_call) continue;
        ++results;
        if (b.ends_call->text.size() > tracekit::kMostResultBytes || b.ends_call->name.empty() || b.ends_call->result.empty())
            fail("an export result read back is not whole");
    }
    if (results != summary.results) fail("a capture reads back another number of export results");
}

void check(const tracekit::read_result& r) {
    if (!r.ok) {
        if (r.errors.empty()) fail("a failed read says nothing");
        if (!r.value.requests.empty() || !r.value.calls.empty()) fail("a failed read handed back requests");
        return;
    }
    check_session(r.value);
}

// Bytes handed over a few at a time, with no size known, as a FIFO gives them.
class trickle : public tracekit::byte_source {
public:
    trickle(std::string_view bytes, std::size_t step) : bytes_(bytes), step_(step) {}
    std::size_t read(char* out, std::size_t size, std::string&, bool&) override {
        const std::size_t count = std::min({size, step_, bytes_.size()});
        std::memcpy(out, bytes_.data(), count);
        bytes_.remove_prefix(count);
        return count;
    }

private:
    std::string_view bytes_;
    std::size_t step_;
};

// The stream read a few bytes at a time says what the whole read says.
void check_stream(std::string_view input, tracekit::file_kind kind, const tracekit::read_result& whole) {
    const std::size_t step = 1 + (input.empty() ? 0 : static_cast<unsigned char>(input.back()) % 7);
    tracekit::reader in = tracekit::reader::of_source(std::make_unique<trickle>(input, step), {}, kind);
    std::string text, summary;
    tracekit::output_writer writer(false, [&text](std::string_view piece) { text += piece; });
    // The summary takes the same records: whatever they say, it writes JSON that parses.
    tracekit::summary_writer sums(true, [&summary](std::string_view piece) { summary += piece; });
    tracekit::record r;
    while (in.next(r)) {
        writer.add(r, in.source());
        sums.add(r, in.source());
    }
    sums.finish(in.source(), in.status() == tracekit::reader::state::ended
                                 ? tracekit::read_end{}
                                 : tracekit::read_end{tracekit::read_end::how::failed, {}});
    if (!nlohmann::json::accept(summary)) fail("the summary is not JSON that parses");
    if ((in.status() == tracekit::reader::state::ended) != whole.ok) fail("the stream and the whole read disagree");
    if (!whole.ok) {
        if (in.errors().size() != whole.errors.size()) fail("the stream and the whole read give other errors");
        for (std::size_t i = 0; i < whole.errors.size(); ++i)
            if (in.errors()[i].line != whole.errors[i].line || in.errors()[i].offset != whole.errors[i].offset ||
                in.errors()[i].message != whole.errors[i].message)
                fail("the stream and the whole read give other errors");
        return;
    }
    writer.finish(in.source());
    if (text != tracekit::render_text(whole.value)) fail("the stream's text is not the session's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    boardsim::sim_settings settings;
    boardsim::parse_settings(input, settings, ignore_problem, nullptr);
    // Both readers, whatever the first bytes say (read_bytes only chooses between them).
    const tracekit::read_result trace = tracekit::read_trace(input);
    check(trace);
    check_stream(input, tracekit::file_kind::trace, trace);
    const tracekit::read_result capture = tracekit::read_capture(input);
    check(capture);
    check_stream(input, tracekit::file_kind::capture, capture);
    return 0;
}
