// The session diff: every place two sessions differ, call by call, with times, threads, handles
// and the shared buffer's address set aside; polling runs one step whatever their count; the
// sides realigned after each difference; one session picked from an appended file.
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

tracekit::diff_options without_answers() {
    tracekit::diff_options o;
    o.answers = false;
    return o;
}

tracekit::diff_options with_limit(std::size_t limit) {
    tracekit::diff_options o;
    o.limit = limit;
    return o;
}

tracekit::session_pick session_number(uint64_t n) {
    tracekit::session_pick p;
    p.number = n;
    return p;
}

tracekit::session_pick session_of_process(uint64_t pid) {
    tracekit::session_pick p;
    p.pid = pid;
    return p;
}

tracekit::diff_options picking(const tracekit::session_pick& a, const tracekit::session_pick& b = {}) {
    tracekit::diff_options o;
    o.session_a = a;
    o.session_b = b;
    return o;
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
    EXPECT_EQ(d.common, 5u) << "five calls";
    EXPECT_EQ(d.a.requests, 508u);
    EXPECT_EQ(tracekit::render_diff_text(d),
              "the sessions are alike: 5 steps in the same order (alike steps in a row counted once)\n");
}

struct diff_case {
    const char* what;
    std::size_t line;          // the line of base_session changed
    std::string replacement;   // empty: the line and all after it removed
    std::string difference;    // empty: the sessions are alike
    std::string detail;
    uint64_t step;             // the step where they differ
    std::size_t line_b;        // B's line where they differ (0: B ended)
};

TEST(Diff, FindsWhereAndHowTheSessionsDiffer) {
    // base_session's five calls: the opening, the buffer address, the FIFO wait (500 + 1 reads and
    // the FIFO start), DMA begin, and the move's three requests.
    const std::vector<diff_case> cases = {
        {"a byte written differs", 13, "driver\t222059\tB8\t0002\tW\t1\t80\tok", "written data", "", 5, 14},
        {"a register differs", 11, "driver\t222059\tB8\t0001\tW\t7\t17 3E 10 00 00 64 00\tok", "request", "", 5, 12},
        {"a read becomes a write", 12, "driver\t222059\tB8\t0002\tW\t1\t00\tok", "request", "", 5, 13},
        {"an answer differs", 6, "driver\t222059\tB8\t000A\tR\t1\t02\tok", "answer", "", 3, 7},
        {"a request failed", 7, "driver\t222059\tB8\t0009\tW\t1\t01\tfailed", "result", "", 3, 8},
        {"the wait was shorter", 5, "driver\t222059\tB8\t000A\tR\t1\t00\tok\tx498", "", "", 0, 0},
        {"the wait was one read", 5, "driver\t222059\tB8\t000A\tR\t1\t00\tok", "", "", 0, 0},
        {"DMA begin with another input", 9, "driver\t22208C\t-\t-\t-\t4\t01 00 00 00\tok", "written data", "", 4, 10},
        {"another speed", 10, "call\tcpu_usb_motor_move\t0x1000, 1, 200, 10000, 1\t1\t0x1000", "argument",
         "speed: 100, 200", 5, 11},
        {"the call failed", 10, "call\tcpu_usb_motor_move\t0x1000, 1, 100, 10000, 1\t0\t0x1000", "call result", "1, 0", 5, 11},
        {"the call closed the slot", 10, "call\tcpu_usb_motor_move\t0x1000, 1, 100, 10000, 1\t1\t0x0", "slot",
         "0x1000, 0x0", 5, 11},
        {"another export", 8, "call\tcpu_usb_board_dma_end\t0x1000\t1\t0x1000", "export",
         "cpu_usb_board_dma_begin, cpu_usb_board_dma_end", 4, 9},
        {"a request fewer", 13, "call\tcpu_usb_reset_fifo\t0x1000\t1\t0x1000", "requests", "A's call made 3 requests, B's 2", 5, 11},
        {"one session ends early", 10, "", "end", "", 5, 0},
    };
    const tracekit::session a = read(trace("7/7", kT1, base_session("0x1000")));
    for (const diff_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines = base_session("0x1000");
        if (c.replacement.empty()) lines.resize(c.line);
        else lines[c.line] = c.replacement;
        const tracekit::session b = read(trace("7/7", kT1, lines));
        const tracekit::diff_result d = tracekit::diff(a, b);
        if (c.difference.empty()) {
            EXPECT_TRUE(d.alike) << tracekit::render_diff_text(d);
            continue;
        }
        ASSERT_FALSE(d.alike);
        ASSERT_GE(d.differences.size(), 1u);
        const tracekit::diff_entry& e = d.differences[0];
        EXPECT_EQ(e.what, c.difference);
        EXPECT_EQ(e.detail, c.detail);
        EXPECT_EQ(e.a.step, c.step);
        EXPECT_EQ(e.b.line, c.line_b);
    }
}

TEST(Diff, SaysWhereInTextAndJson) {
    std::vector<std::string> lines = base_session("0x1000");
    lines[6] = "driver\t222059\tB8\t000A\tR\t1\t02\tok";
    const tracekit::session a = read(trace("7/7", kT1, base_session("0x1000")));
    const tracekit::session b = read(trace("7/7", kT1, lines));
    const tracekit::diff_result d = tracekit::diff(a, b);
    EXPECT_EQ(tracekit::render_diff_text(d),
              "the sessions differ: 1 difference; 4 steps alike\n"
              "1. the answer differs\n"
              "   A: step 3, line 7: cpu_usb_get_fifo_prepare(0x1000) -> 1, slot 0x1000\n"
              "      R 1 bytes  FIFO prepared = 0x01: prepared\n"
              "   B: step 3, line 7: cpu_usb_get_fifo_prepare(0x1000) -> 1, slot 0x1000\n"
              "      R 1 bytes  FIFO prepared = 0x02: prepared\n"
              "A holds 5 steps (508 requests), B 5 (508)\n");
    const std::string json = tracekit::render_diff_json(d, false);
    EXPECT_NE(json.find("{\"alike\":false,\"common\":4,\"differences\":[{\"what\":\"answer\",\"detail\":null,\"a\":{\"step\":3,"
                        "\"steps\":1,\"run\":1,\"line\":7,\"call\":{\"name\":\"cpu_usb_get_fifo_prepare\","),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"more\":false,\"a\":{\"steps\":5,\"requests\":508},\"b\":{\"steps\":5,\"requests\":508}}"),
              std::string::npos)
        << json;
    // With the answers set aside the two are alike.
    EXPECT_TRUE(tracekit::diff(a, b, without_answers()).alike);
}

// A print pass: per chunk the FIFO wait, DMA begin, the copy and DMA end.
std::vector<std::string> print_pass(const std::string& slot, const std::vector<int>& chunks, const std::vector<int>& waits) {
    std::vector<std::string> lines = {"call\topen_usb_board_seiko\t-\t" + slot + "\t-",
                                      "driver\t222059\tB8\t00E0\tW\t1\t01\tok"};
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        lines.push_back("call\tcpu_usb_get_fifo_prepare\t" + slot + "\t1\t" + slot);
        if (waits[i] > 0)
            lines.push_back("driver\t222059\tB8\t000A\tR\t1\t00\tok" + (waits[i] > 1 ? "\tx" + std::to_string(waits[i]) : ""));
        lines.push_back("driver\t222059\tB8\t000A\tR\t1\t01\tok");
        lines.push_back("driver\t222059\tB8\t0009\tW\t1\t01\tok");
        lines.push_back("call\tcpu_usb_board_dma_begin\t" + slot + "\t1\t" + slot);
        lines.push_back("driver\t22208C\t-\t-\t-\t4\t00 00 00 00\tok");
        lines.push_back("call\tcpu_usb_copy_buf_to_board\t" + slot + ", 0x7F00" + std::to_string(i) + "000, " +
                        std::to_string(chunks[i]) + "\t1\t" + slot);
        lines.push_back("driver\t222094\t-\t-\t-\t8\t00 10 00 00 00 7F 00 00\tok");
        lines.push_back("call\tcpu_usb_board_dma_end\t" + slot + "\t1\t" + slot);
        lines.push_back("driver\t222090\t-\t-\t-\t0\t-\tok");
        lines.push_back("driver\t222059\tB8\t0009\tW\t1\t00\tok");
    }
    lines.push_back("call\tcpu_usb_get_page_num\t" + slot + ", ->1\t1\t" + slot);
    lines.push_back("driver\t222059\tB8\t0010\tR\t4\t01 00 00 00\tok");
    return lines;
}

TEST(Diff, TwoPrintPassesOfAnotherChunkSizeDifferInTheCopysLength) {
    const tracekit::session a = read(trace("7/7", kT1, print_pass("0x1000", {8192}, {73558})));
    const tracekit::session b = read(trace("9/9", kT2, print_pass("0x2000", {4096, 4096}, {51428, 3})));
    const tracekit::diff_result d = tracekit::diff(a, b);
    ASSERT_EQ(d.differences.size(), 2u) << tracekit::render_diff_text(d);
    const tracekit::diff_entry& e = d.differences[0];
    EXPECT_EQ(e.what, "argument");
    EXPECT_EQ(e.detail, "length: 8192, 4096");
    EXPECT_EQ(e.a.step, 4u);
    EXPECT_EQ(e.b.step, 4u);
    // Then B's second chunk, its four calls, before both read the page number.
    EXPECT_EQ(d.differences[1].what, "extra");
    EXPECT_EQ(d.differences[1].a.steps, 0u);
    EXPECT_EQ(d.differences[1].b.steps, 4u);
    EXPECT_EQ(d.differences[1].b.step, 6u);
    EXPECT_EQ(d.common, 5u);
    const std::string text = tracekit::render_diff_text(d);
    EXPECT_NE(text.find("1. the argument differs (length: 8192, 4096)\n"
                        "   A: step 4, line 9: cpu_usb_copy_buf_to_board(0x1000, 0x7F000000, 8192) -> 1, slot 0x1000\n"
                        "   B: step 4, line 9: cpu_usb_copy_buf_to_board(0x2000, 0x7F000000, 4096) -> 1, slot 0x2000\n"
                        "2. B has 4 steps that A has not\n"),
              std::string::npos)
        << text;
}

TEST(Diff, PollingRunsAreOneStepWhateverTheirCount) {
    // Two print passes alike but for their FIFO waits' read counts and the buffer's addresses.
    const tracekit::session a = read(trace("7/7", kT1, print_pass("0x1000", {4096, 4096}, {73558, 1})));
    const tracekit::session b = read(trace("9/9", kT2, print_pass("0x2000", {4096, 4096}, {51428, 7})));
    EXPECT_TRUE(tracekit::diff(a, b).alike) << tracekit::render_diff_text(tracekit::diff(a, b));
    // A FIFO found prepared at its first read waited no less alike.
    const tracekit::session at_once = read(trace("9/9", kT2, print_pass("0x2000", {4096, 4096}, {0, 0})));
    EXPECT_TRUE(tracekit::diff(a, at_once).alike) << tracekit::render_diff_text(tracekit::diff(a, at_once));

    // A status export polled until the move ends, 90 times or 60: one step each.
    const auto polled = [](int count, const std::string& last) {
        std::vector<std::string> lines;
        for (int i = 0; i < count; ++i) {
            lines.push_back("call\tcpu_usb_adjust_motor_move\t0x1000\t1\t0x1000");
            lines.push_back("driver\t222059\tB8\t0003\tR\t1\t01\tok");
        }
        lines.push_back("call\tcpu_usb_adjust_motor_move\t0x1000\t0\t0x1000");
        lines.push_back("driver\t222059\tB8\t0003\tR\t1\t" + last + "\tok");
        return lines;
    };
    const tracekit::session ninety = read(trace("7/7", kT1, polled(90, "00")));
    const tracekit::session sixty = read(trace("7/7", kT1, polled(60, "00")));
    const tracekit::diff_result d = tracekit::diff(ninety, sixty);
    EXPECT_TRUE(d.alike);
    EXPECT_EQ(d.common, 2u);
    EXPECT_EQ(d.a.requests, 91u);
    // The last poll answering otherwise is a difference, once.
    const tracekit::diff_result last = tracekit::diff(ninety, read(trace("7/7", kT1, polled(60, "02"))));
    ASSERT_EQ(last.differences.size(), 1u);
    EXPECT_EQ(last.differences[0].what, "answer");
    EXPECT_EQ(last.differences[0].a.step, 2u);

    // Against its capture, where every read is a transfer of its own, the trace is alike too.
    std::string file, error;
    tracekit::capture_summary summary;
    ASSERT_TRUE(tracekit::make_pcapng(sixty, file, summary, error));
    const tracekit::read_result capture = tracekit::read_capture(file);
    ASSERT_TRUE(capture.ok);
    EXPECT_TRUE(tracekit::diff(ninety, capture.value).alike);
    EXPECT_TRUE(tracekit::diff(capture.value, capture.value).alike);
}

// Three moves of another speed among alike steps, one step more in B between them.
TEST(Diff, ListsEveryDifferenceUpToTheLimitRealigningAfterEach) {
    const auto moves = [](const std::vector<int>& speeds, bool extra) {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < speeds.size(); ++i) {
            lines.push_back("call\tcpu_usb_get_steps_count\t0x1000, ->" + std::to_string(i) + "\t1\t0x1000");
            lines.push_back("driver\t222059\tB8\t0005\tR\t4\t0" + std::to_string(i) + " 00 00 00\tok");
            if (extra && i == 1) {
                lines.push_back("call\tcpu_usb_motor_stop\t0x1000\t1\t0x1000");
                lines.push_back("driver\t222059\tB8\t0002\tW\t1\t44\tok");
            }
            lines.push_back("call\tcpu_usb_motor_move\t0x1000, 1, " + std::to_string(speeds[i]) + ", 10000, 1\t1\t0x1000");
            lines.push_back("driver\t222059\tB8\t0002\tW\t1\t90\tok");
        }
        return lines;
    };
    const tracekit::session a = read(trace("7/7", kT1, moves({100, 100, 100, 100}, false)));
    const tracekit::session b = read(trace("7/7", kT1, moves({100, 120, 130, 140}, true)));
    const tracekit::diff_result all = tracekit::diff(a, b);
    ASSERT_EQ(all.differences.size(), 4u) << tracekit::render_diff_text(all);
    EXPECT_FALSE(all.more);
    EXPECT_EQ(all.differences[0].what, "extra");
    EXPECT_EQ(all.differences[0].a.steps, 0u);
    EXPECT_EQ(all.differences[0].b.steps, 1u);
    EXPECT_EQ(all.differences[0].b.in_call->name, "cpu_usb_motor_stop");
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(all.differences[i].what, "argument");
        EXPECT_EQ(all.differences[i].a.step, 2 * i + 2);
        EXPECT_EQ(all.differences[i].b.step, 2 * i + 3);
    }
    EXPECT_EQ(all.differences[3].detail, "speed: 100, 140");
    EXPECT_EQ(all.common, 5u);

    const tracekit::diff_result cut = tracekit::diff(a, b, with_limit(2));
    ASSERT_EQ(cut.differences.size(), 2u);
    EXPECT_TRUE(cut.more);
    EXPECT_EQ(cut.a.steps, 8u) << "both are still read to their ends";
    EXPECT_EQ(cut.b.steps, 9u);
    const std::string text = tracekit::render_diff_text(cut);
    EXPECT_EQ(text.substr(0, text.find('\n')), "the sessions differ: 2 differences shown, more cut at the limit; 4 steps alike");
    EXPECT_NE(text.find("\nmore differences follow; a larger --limit lists them\n"), std::string::npos) << text;
    EXPECT_NE(tracekit::render_diff_json(cut, false).find("\"more\":true"), std::string::npos);
}

// A call written before it returned, its requests after another process's lines and its return
// on a line of its own, is the call it would have been written whole.
TEST(Diff, ACallWrittenEarlyIsTheCallItReturnedAs) {
    const std::string load = "load\tboardlink 1.1.0 simulator";
    const tracekit::session whole = read(trace("7/7", kT1, {load, "call\tcpu_usb_get_fifo_prepare\t0x1000\t1\t0x1000",
                                                            "driver\t222059\tB8\t000A\tR\t1\t00\tok\tx40",
                                                            "driver\t222059\tB8\t000A\tR\t1\t01\tok",
                                                            "driver\t222059\tB8\t0009\tW\t1\t01\tok"}));
    const auto early = [&](const std::string& result) {
        return trace("7/7", kT1, {load, "call\tcpu_usb_get_fifo_prepare\t0x1000\t...\t...",
                                  "driver\t222059\tB8\t000A\tR\t1\t00\tok\tx7"}) +
               trace("9/9", kT1, {load, "call\tcpu_usb_motor_stop\t0x2000\t1\t0x2000", "driver\t222059\tB8\t0002\tW\t1\t44\tok"}) +
               trace("7/7", kT1, {"driver\t222059\tB8\t000A\tR\t1\t01\tok", "driver\t222059\tB8\t0009\tW\t1\t01\tok",
                                  "return\tcpu_usb_get_fifo_prepare\t-\t" + result + "\t0x1000"});
    };
    const tracekit::diff_result d = tracekit::diff(whole, read(early("1")), picking({}, session_of_process(7)));
    EXPECT_TRUE(d.alike) << tracekit::render_diff_text(d);
    const tracekit::diff_result failed = tracekit::diff(whole, read(early("0")), picking({}, session_of_process(7)));
    ASSERT_EQ(failed.differences.size(), 1u) << tracekit::render_diff_text(failed);
    EXPECT_EQ(failed.differences[0].what, "call result");
    EXPECT_EQ(failed.differences[0].detail, "1, 0");
}

// An appended file: three runs of two processes, their lines mixed, the second run's process
// starting the library twice.
TEST(Diff, PicksASessionOfAnAppendedFileByNumberOrByProcess) {
    const std::string load = "load\tboardlink 1.1.0 simulator";
    const auto move = [](int speed) { return "call\tcpu_usb_motor_move\t0x1000, 1, " + std::to_string(speed) + ", 10000, 1\t1\t0x1000"; };
    const std::string write = "driver\t222059\tB8\t0002\tW\t1\t90\tok";
    const std::string file = trace("40/40", kT1, {load, move(100), write}) + trace("52/53", kT1, {load, move(200), write}) +
                             trace("40/41", kT1, {move(110), write}) +
                             trace("52/52", kT1, {load, move(300), write});
    const tracekit::session appended = read(file);
    const tracekit::session run = read(trace("99/99", kT2, {load, move(200), write}));
    const tracekit::session first = read(trace("99/99", kT2, {load, move(100), write, move(110), write}));
    const struct {
        const char* what;
        tracekit::session_pick pick;
        const tracekit::session& alike_to;
    } cases[] = {
        {"by number", session_number(2), run},
        {"by process", session_of_process(52), run},
        {"the first, by number", session_number(1), first},
        {"the first, by process", session_of_process(40), first},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tracekit::diff_result d = tracekit::diff(appended, c.alike_to, picking(c.pick));
        EXPECT_TRUE(d.alike) << tracekit::render_diff_text(d);
        EXPECT_TRUE(d.a.session_found);
    }
    // The whole file, and another session, differ.
    EXPECT_FALSE(tracekit::diff(appended, run).alike);
    EXPECT_FALSE(tracekit::diff(appended, run, picking(session_number(3))).alike);
    EXPECT_FALSE(tracekit::diff(appended, appended, picking(session_number(3), session_of_process(52))).alike);
    EXPECT_TRUE(tracekit::diff(appended, appended, picking(session_number(2), session_of_process(52))).alike);
    // Sessions not in the file.
    for (const tracekit::session_pick& pick : {session_number(4), session_of_process(41)}) {
        const tracekit::diff_result d = tracekit::diff(appended, run, picking(pick));
        EXPECT_FALSE(d.a.session_found);
        EXPECT_TRUE(d.b.session_found);
    }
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
    const auto first_difference = [&] {
        const tracekit::diff_result d = tracekit::diff(a, bus);
        return d.differences.empty() ? std::string() : d.differences[0].what;
    };

    bus.requests[0].data[599] = 0x00;  // past what the trace shows
    EXPECT_TRUE(tracekit::diff(a, bus).alike);
    bus.requests[0].data[511] = 0x00;  // within it
    EXPECT_EQ(first_difference(), "written data");
    bus.requests[0].data.assign(600, 0x5A);

    bus.requests[1].returned.reset();  // the whole four bytes came
    bus.requests[1].data = {0x10, 0x27, 0x00, 0x00};
    EXPECT_EQ(first_difference(), "answer");
    bus.requests[1].returned = 3;
    bus.requests[1].data = {0x10, 0x27, 0x00};
    EXPECT_EQ(first_difference(), "answer");
    bus.requests[1].data.resize(2);  // a capture cut after two bytes says three came
    EXPECT_EQ(first_difference(), "answer");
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
    EXPECT_EQ(d.common, 6u) << "the opening, the FIFO wait's last read (those before it a poll's) and start, the move's three";
    EXPECT_EQ(d.a.requests, 506u) << "the buffer address and DMA begin calls never reach the bus";
}

}  // namespace
