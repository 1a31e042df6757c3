// The session diff: where two sessions' requests part, with times, threads, handles and the
// shared buffer's address set aside; repeats counted one by one.
#include <gtest/gtest.h>

#include <string>

#include "tracekit.h"

namespace {

// A trace of the given lines, all of one thread at one time.
std::string trace(const std::string& thread, const std::string& time, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += time + "\t" + thread + "\t" + l + "\n";
    return text;
}

tracekit::session read(const std::string& text) {
    const tracekit::read_result r = tracekit::read_trace(text);
    EXPECT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0].message);
    return r.value;
}

const std::string kT1 = "2026-12-15T06:36:32.956373Z", kT2 = "2027-01-02T10:00:00.000001Z";

std::vector<std::string> base_session(const std::string& slot) {
    return {
        "call\topen_usb_board_seiko\t-\t" + slot + "\t-",
        "driver\t222059\tB8\t00E0\tW\t1\t01\tok",
        "call\tcpu_usb_get_buf_to_board\t" + slot + "\t0x7F0000001000\t" + slot,
        "driver\t222094\t-\t-\t-\t8\t00 10 00 00 00 7F 00 00\tok",
        "call\tcpu_usb_get_fifo_prepare\t" + slot + "\t1\t" + slot,
        "driver\t222059\tB8\t000A\tR\t1\t00\tok\tx500",
        "driver\t222059\tB8\t000A\tR\t1\t01\tok",
        "driver\t222059\tB8\t0009\tW\t1\t01\tok",
        "call\tcpu_usb_board_dma_begin\t" + slot + "\t1\t" + slot,
        "driver\t22208C\t-\t-\t-\t4\t00 00 00 00\tok",
        "call\tcpu_usb_motor_move\t" + slot + ", 1, 100, 10000, 1\t1\t" + slot,
        "driver\t222059\tB8\t0000\tW\t7\t17 3E 10 00 00 64 00\tok",
        "driver\t222059\tB8\t0002\tR\t1\t00\tok",
        "driver\t222059\tB8\t0002\tW\t1\t90\tok",
    };
}

TEST(Diff, TimesThreadsHandlesAndTheBufferAddressAreSetAside) {
    std::vector<std::string> other = base_session("0x2000");
    other[3] = "driver\t222094\t-\t-\t-\t8\t00 20 00 00 00 7F 00 00\tok";
    const tracekit::session a = read(trace("7/7", kT1, base_session("0x1000")));
    const tracekit::session b = read(trace("912/915", kT2, other));
    const tracekit::diff_result d = tracekit::diff(a, b);
    EXPECT_TRUE(d.alike);
    EXPECT_EQ(d.common, 508u);
    EXPECT_EQ(tracekit::render_diff_text(d), "the sessions are alike: 508 requests, in the same order\n");
}

struct diff_case {
    const char* what;
    std::size_t line;          // the line of base_session changed
    std::string replacement;   // empty: the line and all after it removed
    std::string difference;
    uint64_t common;
    uint32_t repeat_a;         // which of A's line's repeats
    std::size_t line_b;        // B's line where they part (0: B ended)
};

TEST(Diff, FindsWhereAndHowTheSessionsPart) {
    // base_session's 508 requests: the opening write, the buffer address, 500 + 1 FIFO reads, the
    // FIFO start, DMA begin, and the move's three requests.
    const std::vector<diff_case> cases = {
        {"a byte written differs", 13, "driver\t222059\tB8\t0002\tW\t1\t80\tok", "written data", 507, 1, 14},
        {"a register differs", 11, "driver\t222059\tB8\t0001\tW\t7\t17 3E 10 00 00 64 00\tok", "request", 505, 1, 12},
        {"a read becomes a write", 12, "driver\t222059\tB8\t0002\tW\t1\t00\tok", "request", 506, 1, 13},
        {"an answer differs", 6, "driver\t222059\tB8\t000A\tR\t1\t02\tok", "answer", 502, 1, 7},
        {"a request failed", 7, "driver\t222059\tB8\t0009\tW\t1\t01\tfailed", "result", 503, 1, 8},
        {"the wait was shorter", 5, "driver\t222059\tB8\t000A\tR\t1\t00\tok\tx498", "answer", 500, 499, 7},
        {"DMA begin with another input", 9, "driver\t22208C\t-\t-\t-\t4\t01 00 00 00\tok", "written data", 504, 1, 10},
        {"one session ends early", 11, "", "end", 505, 1, 0},
    };
    const tracekit::session a = read(trace("7/7", kT1, base_session("0x1000")));
    for (const diff_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines = base_session("0x1000");
        if (c.replacement.empty()) lines.resize(c.line);
        else lines[c.line] = c.replacement;
        const tracekit::session b = read(trace("7/7", kT1, lines));
        const tracekit::diff_result d = tracekit::diff(a, b);
        EXPECT_FALSE(d.alike);
        EXPECT_EQ(d.what, c.difference);
        EXPECT_EQ(d.common, c.common);
        ASSERT_TRUE(d.a.at.has_value());
        EXPECT_EQ(d.a.repeat, c.repeat_a);
        if (c.line_b == 0) EXPECT_FALSE(d.b.at.has_value());
        else EXPECT_EQ(d.b.at->line, c.line_b);
    }
}

TEST(Diff, SaysWhereInTextAndJson) {
    std::vector<std::string> lines = base_session("0x1000");
    lines[5] = "driver\t222059\tB8\t000A\tR\t1\t00\tok\tx498";
    const tracekit::session a = read(trace("7/7", kT1, base_session("0x1000")));
    const tracekit::session b = read(trace("7/7", kT1, lines));
    const tracekit::diff_result d = tracekit::diff(a, b);
    EXPECT_EQ(tracekit::render_diff_text(d),
              "the sessions part after 500 alike requests, at request 501: the answer differs\n"
              "A: line 6 (499 of 500 alike) in cpu_usb_get_fifo_prepare: R 1 bytes  FIFO prepared = 0x00: not prepared\n"
              "B: line 7 in cpu_usb_get_fifo_prepare: R 1 bytes  FIFO prepared = 0x01: prepared\n"
              "A holds 508 requests, B 506\n");
    const std::string json = tracekit::render_diff_json(d, false);
    EXPECT_NE(json.find("{\"alike\":false,\"common\":500,\"what\":\"answer\",\"a\":{\"total\":508,\"repeat\":499,"
                        "\"call\":\"cpu_usb_get_fifo_prepare\",\"request\":{\"line\":6,"),
              std::string::npos)
        << json;
    // With the answers set aside the 499th read is alike; the shorter wait's FIFO start then meets
    // the longer wait's last read.
    const tracekit::diff_result asked = tracekit::diff(a, b, {.answers = false});
    EXPECT_EQ(asked.what, "request");
    EXPECT_EQ(asked.common, 501u);
}

// A trace shows at most 512 bytes of a transfer, a capture of the bus holds them all (or, cut by
// its snapshot length, fewer): only the bytes both know are compared; and a read's returned count
// where both know it.
TEST(Diff, ATraceAndACaptureCompareTheBytesBothKnow) {
    std::string shown = "5A";
    for (int i = 1; i < 512; ++i) shown += " 5A";
    const tracekit::session a = read(trace("7/7", kT1, {
                                                          "call\tcpu_usb_test_write_register\t0x1000, 261, 600, 0x5000\t1\t0x1000",
                                                          "driver\t222059\tB9\t0105\tW\t600\t" + shown + " +88 more\tok",
                                                          "call\tcpu_usb_get_steps_count\t0x1000, ->0\t1\t0x1000",
                                                          "driver\t222059\tB8\t0005\tR\t4\t10 27 (returned 2 of 4)\tok",
                                                      }));
    // The bus's session: all 600 bytes written, and the read's answer as the board gave it.
    tracekit::session bus;
    bus.source = tracekit::source_kind::usbpcap;
    bus.requests = a.requests;
    for (tracekit::request& r : bus.requests) r.call = tracekit::kNoCall;
    bus.requests[0].data.assign(600, 0x5A);
    EXPECT_TRUE(tracekit::diff(a, bus).alike);

    bus.requests[0].data[599] = 0x00;  // past what the trace shows
    EXPECT_TRUE(tracekit::diff(a, bus).alike);
    bus.requests[0].data[511] = 0x00;  // within it
    EXPECT_EQ(tracekit::diff(a, bus).what, "written data");
    bus.requests[0].data.assign(600, 0x5A);

    bus.requests[1].returned.reset();  // the whole four bytes came
    bus.requests[1].data = {0x10, 0x27, 0x00, 0x00};
    EXPECT_EQ(tracekit::diff(a, bus).what, "answer");
    bus.requests[1].returned = 3;
    bus.requests[1].data = {0x10, 0x27, 0x00};
    EXPECT_EQ(tracekit::diff(a, bus).what, "answer");
    bus.requests[1].data.resize(2);  // a capture cut after two bytes says three came
    EXPECT_EQ(tracekit::diff(a, bus).what, "answer");
}

TEST(Diff, ATraceAndItsCaptureCompareByTheirControlRequests) {
    const tracekit::session a = read(trace("7/7", kT1, base_session("0x1000")));
    std::string file, error;
    tracekit::capture_summary summary;
    ASSERT_TRUE(tracekit::make_pcapng(a, file, summary, error));
    const tracekit::read_result capture = tracekit::read_capture(file);
    ASSERT_TRUE(capture.ok);
    const tracekit::diff_result d = tracekit::diff(a, capture.value);
    EXPECT_TRUE(d.alike);
    EXPECT_EQ(d.common, 506u) << "the buffer address and DMA begin calls never reach the bus";
    EXPECT_EQ(d.a.total, 506u);
}

}  // namespace
