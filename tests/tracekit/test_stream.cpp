// The readers as streams: records handed over as the file is read, in its order; what a reader
// keeps between records bounded (a call's requests, the threads' open calls, a capture's transfers
// waiting behind an unanswered one); a stop between records or in a wait; the limit on what is read
// of an input whose size is not known; and the output written record by record saying the same
// as the whole session's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture_builder.h"
#include "tracekit.h"

namespace {

const std::string kTime = "2026-12-15T06:36:32.956373Z";

std::string line(const std::string& body, const std::string& thread = "7/7") {
    return kTime + "\t" + thread + "\t" + body + "\n";
}

// An input made as it is read: `body` over and over, `times` times (0: without end), counting
// the bytes it has given; `interrupt_first` makes its first read report a signal.
class generated : public tracekit::byte_source {
public:
    generated(std::string body, uint64_t times, uint64_t& given, bool interrupt_first = false)
        : body_(std::move(body)), times_(times), given_(given), interrupt_(interrupt_first) {}

    std::size_t read(char* out, std::size_t size, std::string&, bool& interrupted) override {
        if (interrupt_) {
            interrupt_ = false;
            interrupted = true;
            return 0;
        }
        std::size_t count = 0;
        while (count < size && (times_ == 0 || made_ < times_)) {
            const std::size_t step = std::min(size - count, body_.size() - at_);
            body_.copy(out + count, step, at_);
            count += step;
            at_ += step;
            if (at_ == body_.size()) {
                at_ = 0;
                ++made_;
            }
        }
        given_ += count;
        return count;
    }

private:
    std::string body_;
    uint64_t times_, made_ = 0;
    std::size_t at_ = 0;
    uint64_t& given_;
    bool interrupt_;
};

std::vector<tracekit::record> all_records(tracekit::reader& in) {
    std::vector<tracekit::record> out;
    tracekit::record r;
    while (in.next(r)) out.push_back(r);
    return out;
}

const std::string kMoveCall = line("call\tcpu_usb_motor_move\t0x1000, 1, 100, 3000, 1\t1\t0x1000") +
                              line("driver\t222059\tB8\t0000\tW\t7\t0B CE 00 00 00 2F 00\tok") +
                              line("driver\t222059\tB8\t0002\tW\t1\t90\tok");

TEST(Stream, RecordsComeAsTheFileIsRead) {
    uint64_t given = 0;
    constexpr uint64_t kCalls = 100000;  // 17 MB, made only as it is read
    tracekit::reader in = tracekit::reader::of_source(std::make_unique<generated>(kMoveCall, kCalls, given));
    tracekit::record r;
    ASSERT_TRUE(in.next(r));
    EXPECT_EQ(r.what, tracekit::record::kind::call);
    EXPECT_EQ(r.c.name, "cpu_usb_motor_move");
    ASSERT_EQ(r.requests.size(), 2u);
    EXPECT_EQ(r.requests[1].line, 3u);
    EXPECT_LT(given, 256u * 1024) << "the first call was handed over before the file was read";
    uint64_t calls = 1, requests = 2;
    while (in.next(r)) {
        ASSERT_EQ(r.what, tracekit::record::kind::call);
        ++calls;
        requests += r.requests.size();
    }
    EXPECT_EQ(in.status(), tracekit::reader::state::ended);
    EXPECT_EQ(calls, kCalls);
    EXPECT_EQ(requests, 2 * kCalls);
    EXPECT_EQ(given, kCalls * kMoveCall.size());
}

// A call holds at most kMostNestedRequests requests; the rest of its lines come as records of their
// own that name it. The session gathers them all under the call.
TEST(Stream, ACallsRequestsPastTheBoundComeOnTheirOwnNamingIt) {
    std::string text = line("call\tcpu_usb_get_fifo_prepare\t0x1000\t...\t...");
    for (int i = 0; i < 1000; ++i) text += line("driver\t222059\tB8\t000A\tR\t1\t00\tok");
    text += line("return\tcpu_usb_get_fifo_prepare\t-\t1\t0x1000");
    tracekit::reader in = tracekit::reader::of_bytes(text);
    const std::vector<tracekit::record> records = all_records(in);
    const std::size_t apart = 1000 - tracekit::kMostNestedRequests;
    ASSERT_EQ(records.size(), 1 + apart + 1);
    EXPECT_EQ(records[0].what, tracekit::record::kind::call);
    EXPECT_EQ(records[0].c.result, "...");
    EXPECT_EQ(records[0].requests.size(), tracekit::kMostNestedRequests);
    for (std::size_t i = 1; i <= apart; ++i) {
        ASSERT_EQ(records[i].what, tracekit::record::kind::request);
        EXPECT_EQ(records[i].r.call, 0u);
        EXPECT_EQ(records[i].call_line, 1u);
        ASSERT_NE(records[i].call_name, nullptr);
        EXPECT_EQ(*records[i].call_name, "cpu_usb_get_fifo_prepare");
    }
    EXPECT_EQ(records.back().what, tracekit::record::kind::call_return);
    EXPECT_EQ(records.back().c.return_line, 1002u);

    const tracekit::read_result whole = tracekit::read_trace(text);
    ASSERT_TRUE(whole.ok);
    ASSERT_EQ(whole.value.calls.size(), 1u);
    EXPECT_EQ(whole.value.calls[0].requests.size(), 1000u);
    EXPECT_EQ(whole.value.calls[0].result, "1");
    EXPECT_EQ(whole.value.calls[0].return_line, 1002u);
}

// The text and JSON written record by record are those of the whole session: a call written early
// whose lines mix with another thread's, its return, a return with no call, a note.
TEST(Stream, TheOutputOfTheStreamIsThatOfTheSession) {
    const std::string text = line("call\tcpu_usb_get_fifo_prepare\t0x1000\t...\t...", "7/1") +
                             line("driver\t222059\tB8\t000A\tR\t1\t00\tok\tx20", "7/1") +
                             line("call\tcpu_usb_write_register\t0x1000, 48, 1\t1\t0x1000", "7/2") +
                             line("driver\t222059\tB8\t0030\tW\t1\t01\tok", "7/2") +
                             line("driver\t222059\tB8\t000A\tR\t1\t01\tok", "7/1") +
                             line("return\tcpu_usb_get_fifo_prepare\t-\t1\t0x1000", "7/1") +
                             line("return\tcpu_usb_motor_stop\t-\t1\t0x1000", "7/3");
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        std::string streamed;
        tracekit::output_writer out(json, [&streamed](std::string_view piece) { streamed += piece; });
        tracekit::reader in = tracekit::reader::of_bytes(text);
        tracekit::record r;
        while (in.next(r)) out.add(r, in.source());
        out.finish(in.source());
        const tracekit::session s = tracekit::read_trace(text).value;
        EXPECT_EQ(streamed, json ? tracekit::render_json(s, false) : tracekit::render_text(s));
        if (!json) {
            EXPECT_EQ(streamed,
                      "line 1  " + kTime + "  7/1  cpu_usb_get_fifo_prepare(0x1000) -> ... (written before it returned)\n"
                      "    line 2        R B8 000A 1      FIFO prepared = 0x00: not prepared  x20\n"
                      "line 3  " + kTime + "  7/2  cpu_usb_write_register(0x1000, 48, 1) -> 1, slot 0x1000\n"
                      "    line 4        W B8 0030 1      register 0x30 := 01  [the register table has no use of register "
                      "0x30 with W and 1 bytes]\n"
                      "line 5        R B8 000A 1      FIFO prepared = 0x01: prepared  (in cpu_usb_get_fifo_prepare, line 1)\n"
                      "line 6  " + kTime + "  7/1  cpu_usb_get_fifo_prepare returned -> 1, slot 0x1000 (called at line 1)\n"
                      "line 7  " + kTime + "  7/3  cpu_usb_motor_stop() -> 1, slot 0x1000\n"
                      "trace: 0 loads, 3 calls, 3 request lines (22 requests)\n"
                      "notes:\n"
                      "  line 7: a return of cpu_usb_motor_stop with no call line of its own before it\n");
        } else {
            const nlohmann::json j = nlohmann::json::parse(streamed);
            EXPECT_EQ(j["events"][2]["call"], nlohmann::json::parse(R"({"line": 1, "export": "cpu_usb_get_fifo_prepare"})"));
            EXPECT_EQ(j["events"][3]["kind"], "return");
            EXPECT_EQ(j["events"][3]["call_line"], 1);
            EXPECT_EQ(j["stopped"], nullptr);
        }
    }
}

// Bytes that come a few at a time, as from a FIFO, read as the same bytes read at once: lines cut
// anywhere, a last line without its line end, a byte order mark, CR LF.
TEST(Stream, AnInputThatComesAByteAtATimeReadsTheSame) {
    struct trickle : tracekit::byte_source {
        std::string bytes;
        std::size_t at = 0, step = 1;
        std::size_t read(char* out, std::size_t size, std::string&, bool&) override {
            const std::size_t count = std::min({size, step, bytes.size() - at});
            bytes.copy(out, count, at);
            at += count;
            return count;
        }
    };
    const std::string text = "\xEF\xBB\xBF" + kMoveCall + kTime + "\t7/7\tdriver\t222059\tB8\t00\r\n" +
                             line("load\tboardlink 1.0.0 board", "8/8") + kMoveCall + kTime + "\t7/7\tcall\tcpu_usb_motor_st";
    const tracekit::read_result whole = tracekit::read_trace(text);
    ASSERT_TRUE(whole.ok);
    ASSERT_EQ(whole.value.notes.size(), 2u);
    EXPECT_EQ(whole.value.notes[1].message,
              "the last line is cut short (it has no line end) and was skipped: '" + kTime + "\\x097/7\\x09call\\x09cpu_usb_motor_st'");
    for (const std::size_t step : {1u, 2u, 7u, 64u}) {
        SCOPED_TRACE(step);
        auto source = std::make_unique<trickle>();
        source->bytes = text;
        source->step = step;
        tracekit::reader in = tracekit::reader::of_source(std::move(source));
        std::string streamed;
        tracekit::output_writer out(false, [&streamed](std::string_view piece) { streamed += piece; });
        tracekit::record r;
        while (in.next(r)) out.add(r, in.source());
        out.finish(in.source());
        EXPECT_EQ(streamed, tracekit::render_text(whole.value));
    }
}

// What a stopped or failed read wrote is still one JSON object, saying why it stopped.
TEST(Stream, TheJsonOfAReadThatStoppedIsWhole) {
    const std::string text = kMoveCall + kMoveCall + "hello\n" + kMoveCall;
    tracekit::reader in = tracekit::reader::of_bytes(text);
    std::string streamed;
    tracekit::output_writer out(true, [&streamed](std::string_view piece) { streamed += piece; });
    tracekit::record r;
    while (in.next(r)) out.add(r, in.source());
    ASSERT_EQ(in.status(), tracekit::reader::state::failed);
    tracekit::read_end end;
    end.ended = tracekit::read_end::how::failed;
    for (const tracekit::problem& p : in.errors()) end.errors.push_back(tracekit::describe("t.txt", p));
    out.finish(in.source(), end);
    const nlohmann::json j = nlohmann::json::parse(streamed);
    EXPECT_EQ(j["events"].size(), 2u) << "the calls before the error";
    EXPECT_EQ(j["stopped"]["reason"], "error");
    EXPECT_EQ(j["stopped"]["errors"][0], "t.txt:7: expected '<time> <process/thread> <kind> ...', found 'hello'");
}

TEST(Stream, AStopEndsTheReadBetweenRecordsAndInAWait) {
    uint64_t given = 0;
    int asked = 0;
    tracekit::read_options options;
    options.stop = [&asked] { return ++asked > 3; };
    tracekit::reader in = tracekit::reader::of_source(std::make_unique<generated>(kMoveCall, 0, given), options);
    const std::vector<tracekit::record> records = all_records(in);
    EXPECT_EQ(in.status(), tracekit::reader::state::stopped);
    EXPECT_LE(records.size(), 3u);

    // A read cut short by a signal is tried again, unless the stop says otherwise.
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        given = 0;
        tracekit::read_options asks;
        bool waited = false;
        asks.stop = [&] { return stop && waited; };
        auto source = std::make_unique<generated>(kMoveCall, 2, given, true);
        // The stop is asked before each record too: it says stop only once the wait was cut short.
        struct watching : tracekit::byte_source {
            std::unique_ptr<tracekit::byte_source> inner;
            bool* waited;
            std::size_t read(char* out, std::size_t size, std::string& error, bool& interrupted) override {
                const std::size_t got = inner->read(out, size, error, interrupted);
                if (interrupted) *waited = true;
                return got;
            }
        };
        auto watched = std::make_unique<watching>();
        watched->inner = std::move(source);
        watched->waited = &waited;
        tracekit::reader again = tracekit::reader::of_source(std::move(watched), asks, tracekit::file_kind::trace);
        const std::vector<tracekit::record> got = all_records(again);
        EXPECT_EQ(again.status(), stop ? tracekit::reader::state::stopped : tracekit::reader::state::ended);
        EXPECT_EQ(got.size(), stop ? 0u : 2u);
    }
}

// An input with no size known (a FIFO, a device) is read up to the limit: what came before it is
// handed over, then the read fails.
TEST(Stream, AnInputWithoutASizeStopsAtTheLimit) {
    uint64_t given = 0;
    tracekit::read_options options;
    options.max_file_bytes = 1 << 20;
    tracekit::reader in = tracekit::reader::of_source(std::make_unique<generated>(kMoveCall, 0, given), options);
    const std::vector<tracekit::record> records = all_records(in);
    EXPECT_EQ(in.status(), tracekit::reader::state::failed);
    ASSERT_EQ(in.errors().size(), 1u);
    EXPECT_EQ(in.errors()[0].message, "the input is larger than 1048576 bytes, the most read");
    EXPECT_GT(records.size(), 1000u);
    EXPECT_LE(given, (1u << 20) + 1);
}

// Each thread's last call stays open for its driver lines; past the bound the least recently used
// is forgotten (a call written early, with a note), so a file of endless threads takes bounded memory.
TEST(Stream, PastTheBoundOfOpenCallsTheOldestIsForgotten) {
    std::string text;
    for (int thread = 1; thread <= 4097; ++thread)
        text += line("call\tcpu_usb_get_fifo_prepare\t0x1000\t...\t...", "1/" + std::to_string(thread));
    text += line("driver\t222059\tB8\t000A\tR\t1\t00\tok", "1/1") + line("driver\t222059\tB8\t000A\tR\t1\t00\tok", "1/2");
    const tracekit::read_result r = tracekit::read_trace(text);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.value.requests.size(), 2u);
    EXPECT_EQ(r.value.requests[0].call, tracekit::kNoCall);
    EXPECT_EQ(r.value.requests[1].call, 1u);
    ASSERT_FALSE(r.value.notes.empty());
    EXPECT_EQ(r.value.notes[0].line, 1u);
    EXPECT_EQ(r.value.notes[0].message,
              "the call of cpu_usb_get_fifo_prepare on thread 1/1 is taken as ended: calls were open on more than 4096 threads");
    EXPECT_EQ(r.value.notes[1].message, "a driver line outside any export call of its thread");
}

// A capture's transfers are handed over in the order of their submissions; one whose completion
// never comes holds the later ones back only up to a bound, then is taken as not answered.
TEST(Stream, ACaptureDoesNotHoldTransfersBackWithoutBound) {
    using namespace tracekit_test;
    const bytes motor_control = {0x40, 0xB8, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00};
    std::vector<bytes> packets = {usbmon_packet({1, 'S', 2, 0, 5, -115, 1, motor_control, {0x90}}, false, true)};
    for (uint64_t id = 2; id < 2002; ++id) {
        packets.push_back(usbmon_packet({id, 'S', 2, 0, 5, -115, 1, motor_control, {0x90}}, false, true));
        packets.push_back(usbmon_packet({id, 'C', 2, 0, 5, 0, 1, {}, {}, '>'}, false, true));
    }
    packets.push_back(usbmon_packet({1, 'C', 2, 0, 5, 0, 1, {}, {}, '>'}, false, true));  // far too late
    const tracekit::read_result r = tracekit::read_capture(text_of(pcap_file(220, packets, false)));
    ASSERT_TRUE(r.ok) << tracekit::describe("capture", r.errors.at(0));
    ASSERT_EQ(r.value.requests.size(), 2001u);
    EXPECT_EQ(r.value.requests[0].line, 1u);
    EXPECT_EQ(r.value.requests[0].result, tracekit::outcome::unanswered);
    EXPECT_EQ(r.value.requests[1].result, tracekit::outcome::ok);
    std::vector<std::string> notes;
    for (const tracekit::problem& p : r.value.notes) notes.push_back(p.message);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "1 of the board's requests have no completion in the capture",
                         "1 of them were still waiting for their completion behind 1024 later requests, and are shown as "
                         "not answered",
                         "1 completions whose submission the capture does not hold were left aside",
                     }));
}

}  // namespace
