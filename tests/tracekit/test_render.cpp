// Text for people and JSON for scripts, the same content in the same order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tracekit.h"

namespace {

using json = nlohmann::json;

// Prefix of every record: timestamp, then process/thread ("7/7"), then a tab, so every rendered
// line shows the same time and thread.
const std::string kLine = "2026-12-15T06:36:32.956373Z\t7/7\t";

// The eight records numbered by their trailing comments; those numbers are the line numbers the
// renderers print. The call at 4 has "..." for its result and slot, so it waits open until the
// return at 7 supplies 0 and 0x0. That return is folded into the call and gets no line of its own.
// The "x3" at 5 is a run of three equal reads, so 3 request lines hold 1 + 3 + 1 = 5 requests.
const std::string kTrace = kLine + "load\tboardlink 1.0.0 simulator\n" +                      // 1
                           kLine + "call\topen_usb_board_seiko\t-\t0x1000\t-\n" +            // 2
                           kLine + "driver\t222059\tB8\t00E0\tW\t1\t01\tok\n" +               // 3
                           kLine + "call\tcpu_usb_get_fifo_prepare\t0x1000\t...\t...\n" +     // 4
                           kLine + "driver\t222059\tB8\t000A\tR\t1\t00\tok\tx3\n" +           // 5
                           kLine + "driver\t222059\tB8\t000A\tR\t1\t-\tfailed\n" +            // 6
                           kLine + "return\tcpu_usb_get_fifo_prepare\t-\t0\t0x0\n" +          // 7
                           kLine + "call\tcpu_usb_write_register\t0x0, 48, 1\t0\t0x0\n";      // 8

// Parses through read_bytes and hands back its session; a failed parse is only a non-fatal
// expectation, so the test goes on and later checks show what went wrong.
tracekit::session session_of(const std::string& text) {
    const tracekit::read_result r = tracekit::read_bytes(text);
    EXPECT_TRUE(r.ok);
    return r.value;
}

TEST(Render, TextShowsEachCallWithItsDecodedRequests) {
    EXPECT_EQ(tracekit::render_text(session_of(kTrace)),
              "line 1  2026-12-15T06:36:32.956373Z  7/7  load boardlink 1.0.0 simulator\n"
              "line 2  2026-12-15T06:36:32.956373Z  7/7  open_usb_board_seiko() -> 0x1000\n"
              "    line 3        W B8 00E0 1      opening write := 0x01: open\n"
              "line 4  2026-12-15T06:36:32.956373Z  7/7  cpu_usb_get_fifo_prepare(0x1000) -> 0, slot 0x0 (returned at line 7)\n"
              "    line 5        R B8 000A 1      FIFO prepared = 0x00: not prepared  x3\n"
              "    line 6        R B8 000A 1      FIFO prepared: read failed\n"
              "line 8  2026-12-15T06:36:32.956373Z  7/7  cpu_usb_write_register(0x0, 48, 1) -> 0, slot 0x0\n"
              "trace: 1 loads, 3 calls, 3 request lines (5 requests)\n");
}

TEST(Render, JsonHoldsTheSameCallsAndRequestsWithTheirFields) {
    const json j = json::parse(tracekit::render_json(session_of(kTrace)));
    EXPECT_EQ(j["source"], "trace");
    EXPECT_EQ(j["counts"], json::parse(R"({"loads":1,"calls":3,"request_lines":3,"requests":5})"));
    ASSERT_EQ(j["events"].size(), 4u);
    EXPECT_EQ(j["events"][0], json::parse(R"({"kind":"load","line":1,"time":"2026-12-15T06:36:32.956373Z",
                                              "thread":"7/7","version":"1.0.0","build":"simulator"})"));
    const json& wait = j["events"][2];
    EXPECT_EQ(wait["kind"], "call");
    EXPECT_EQ(wait["export"], "cpu_usb_get_fifo_prepare");
    EXPECT_EQ(wait["arguments"], json::parse(R"(["0x1000"])"));
    EXPECT_EQ(wait["result"], "0");
    EXPECT_EQ(wait["slot_after"], "0x0");
    EXPECT_EQ(wait["pending"], true);
    EXPECT_EQ(wait["return_line"], 7);
    ASSERT_EQ(wait["requests"].size(), 2u);
    EXPECT_EQ(wait["requests"][0], json::parse(R"({
        "line": 5, "time": "2026-12-15T06:36:32.956373Z", "thread": "7/7", "code": 2236505,
        "request": 184, "register": 10, "index": 0, "direction": "R", "length": 1, "data": "00", "known": 1,
        "returned": null, "result": "ok", "repeats": 3, "last_time": null,
        "operation": {"kind": "register request", "name": "FIFO prepared", "encoding": "flag", "value": 0,
                      "meaning": "not prepared", "text": "FIFO prepared = 0x00: not prepared",
                      "parts": {}, "values": [], "notes": [], "warnings": []}})"));
    EXPECT_EQ(wait["requests"][1]["result"], "failed");
    EXPECT_EQ(wait["requests"][1]["operation"]["text"], "FIFO prepared: read failed");
    EXPECT_TRUE(j["events"][3]["requests"].empty());
}

// Every request the JSON holds is a line of the text, in the same order; so is every call.
TEST(Render, TextAndJsonSayTheSameThings) {
    // make_pcapng turns the parsed trace into a capture file in `file`, so the loop below checks
    // both a trace and a capture.
    std::string file, error;
    tracekit::capture_summary summary;
    ASSERT_TRUE(tracekit::make_pcapng(session_of(kTrace), file, summary, error));
    for (const std::string& input : {kTrace, file}) {
        const tracekit::session s = session_of(input);
        const std::string text = tracekit::render_text(s);
        const json j = json::parse(tracekit::render_json(s));
        // Byte offset in the text after the last match; since every search starts here, the pieces
        // must appear in the JSON's order, not merely somewhere.
        std::size_t at = 0;
        const auto expect_next = [&](const std::string& piece) {
            const std::size_t found = text.find(piece, at);
            EXPECT_NE(found, std::string::npos) << "'" << piece << "' is not in the text after byte " << at;
            // On a miss the offset stays put, so one missing piece does not make all the pieces
            // after it fail too.
            if (found != std::string::npos) at = found + piece.size();
        };
        for (const json& e : j["events"]) {
            // Calls are matched by their export name and "(" and then their requests' texts; a
            // capture has request events instead of calls, matched by their own text.
            if (e["kind"] == "call") {
                expect_next(e["export"].get<std::string>() + "(");
                for (const json& r : e["requests"]) expect_next(r["operation"]["text"].get<std::string>());
            } else if (e["kind"] == "request") {
                expect_next(e["operation"]["text"].get<std::string>());
            }
        }
    }
}

TEST(Render, ACaptureShowsFramesTimesAndWhereTheBoardSat) {
    std::string file, error;
    tracekit::capture_summary summary;
    ASSERT_TRUE(tracekit::make_pcapng(session_of(kTrace), file, summary, error));
    const std::string text = tracekit::render_text(session_of(file));
    EXPECT_EQ(text,
              "frame 1-2     2026-12-15T06:36:32.956373Z  bus 1 device 1  W B8 00E0 1      opening write := 0x01: open"
              "  [ends open_usb_board_seiko() -> 0x1000]\n"
              "frame 3-4     2026-12-15T06:36:32.956373Z  bus 1 device 1  R B8 000A 1      FIFO prepared = 0x00: not prepared\n"
              "frame 5-6     2026-12-15T06:36:32.956373Z  bus 1 device 1  R B8 000A 1      FIFO prepared = 0x00: not prepared\n"
              "frame 7-8     2026-12-15T06:36:32.956373Z  bus 1 device 1  R B8 000A 1      FIFO prepared = 0x00: not prepared\n"
              "frame 9-10    2026-12-15T06:36:32.956373Z  bus 1 device 1  R B8 000A 1      FIFO prepared: read failed"
              "  [ends cpu_usb_get_fifo_prepare(0x1000) -> 0, slot 0x0]\n"
              "usbpcap: 5 request lines (5 requests)\n");
    const json j = json::parse(tracekit::render_json(session_of(file)));
    EXPECT_EQ(j["events"][0]["frame"], 1);
    EXPECT_EQ(j["events"][0]["end_frame"], 2);
    EXPECT_EQ(j["events"][0]["bus"], 1);
    EXPECT_EQ(j["events"][0]["ends_call"]["export"], "open_usb_board_seiko");
    // The open call's slot field was "-", so the capture carries no slot for it.
    EXPECT_TRUE(j["events"][0]["ends_call"]["slot_after"].is_null());
    // The second request ends no call; only the last request of each call carries ends_call.
    EXPECT_TRUE(j["events"][1]["ends_call"].is_null());
    EXPECT_EQ(j["events"][4]["ends_call"]["result"], "0");
}

// Format 2: each call's duration and reason in the text after its result, and in the JSON as
// duration_us, failure and system_error (null where the trace shows none); a run's last time.
const std::string kLater = "2026-12-15T06:36:52.956373Z\t7/7\t";
const std::string kTrace2 =
    kLine + "load\tboardlink 1.1.0 simulator\n" +                                                      // 1
    kLine + "call\tcpu_usb_get_fifo_prepare\t0x1000\t0\t0x0\t20000311us\tfifo-time-limit\n" +          // 2
    kLine + "driver\t222059\tB8\t000A\tR\t1\t00\tok\tx2000\t2026-12-15T06:36:52.956373Z\n" +           // 3
    kLine + "call\tcpu_usb_write_register\t0x1000, 48, 1\t0\t0x0\t1250us\tdriver-refused 31\n" +       // 4
    kLine + "call\tcpu_usb_adjust_motor_move\t0x1000\t0\t0x1000\t125us\n" +                            // 5
    kLine + "call\tcpu_usb_motor_stop\t0x1000\t...\t...\n" +                                           // 6
    kLater + "return\tcpu_usb_motor_stop\t-\t0\t0x0\t7us\tslot-closed\n" +                             // 7
    kLine + "call\tcpu_usb_board_dma_end\t0x1000\t1\t0x1000\t3us\n" +                                  // 8
    kLine + "call\tcpu_usb_board_dma_end\t0x1000\t0\t0x1000\t3us\tdriver-refused 995\n" +              // 9
    kLine + "load\tboardlink 1.1.0 simulator\n" +                                                      // 10: the next session
    kLine + "call\tcpu_usb_adjust_x_motor_move\t0x1000\t1\t0x1000\t2500000us\n" +                      // 11
    kLine + "call\tcpu_usb_board_dma_end\t0x1000\t1\t0x1000\t3us\n";                                   // 12

TEST(Render, FormatTwoShowsDurationsReasonsAndARunsLastTime) {
    const std::string text = tracekit::render_text(session_of(kTrace2));
    // Durations are scaled: 20000311us prints as "20.000 s", 1250us as "1.250 ms", and 125us stays
    // "125 us".
    EXPECT_NE(text.find("cpu_usb_get_fifo_prepare(0x1000) -> 0, slot 0x0, 20.000 s, fifo-time-limit\n"), std::string::npos) << text;
    EXPECT_NE(text.find("x2000 (the last at 2026-12-15T06:36:52.956373Z)"), std::string::npos) << text;
    EXPECT_NE(text.find("-> 0, slot 0x0, 1.250 ms, driver-refused 31\n"), std::string::npos) << text;
    EXPECT_NE(text.find("cpu_usb_adjust_motor_move(0x1000) -> 0, slot 0x1000, 125 us\n"), std::string::npos) << text;
    EXPECT_NE(text.find("cpu_usb_motor_stop(0x1000) -> 0, slot 0x0, 7 us, slot-closed (returned at line 7)"), std::string::npos) << text;

    const json j = json::parse(tracekit::render_json(session_of(kTrace2)));
    const json& wait = j["events"][1];
    EXPECT_EQ(wait["duration_us"], 20000311);
    EXPECT_EQ(wait["failure"], "fifo-time-limit");
    EXPECT_EQ(wait["system_error"], nullptr);
    EXPECT_EQ(wait["requests"][0]["last_time"], "2026-12-15T06:36:52.956373Z");
    EXPECT_EQ(j["events"][2]["failure"], "driver-refused");
    EXPECT_EQ(j["events"][2]["system_error"], 31);
    EXPECT_EQ(j["events"][3]["failure"], nullptr);
    EXPECT_EQ(j["events"][3]["duration_us"], 125);
    // A format-1 call has none of them.
    const json old = json::parse(tracekit::render_json(session_of(kTrace)));
    EXPECT_EQ(old["events"][1]["duration_us"], nullptr);
    EXPECT_EQ(old["events"][1]["failure"], nullptr);

    // Read as a stream, the return of a call written early comes on its own, with its outcome.
    std::string streamed;
    // Records go to the writer one at a time, and the pending 7/7 call is written before its
    // return is read. A call of thread 8/8 comes between the two. The return therefore comes out
    // as a line of its own, naming the line of its call.
    tracekit::output_writer writer(false, [&](std::string_view t) { streamed += t; });
    const std::string apart = kLine + "call\tcpu_usb_motor_stop\t0x1000\t...\t...\n" +
                              "2026-12-15T06:36:32.956373Z\t8/8\tcall\tcpu_usb_motor_stop\t0x2000\t1\t0x2000\t5us\n" +
                              kLater + "return\tcpu_usb_motor_stop\t-\t0\t0x0\t7us\tslot-closed\n";
    tracekit::reader in = tracekit::reader::of_bytes(apart);
    for (tracekit::record r; in.next(r);) writer.add(r, in.source());
    EXPECT_NE(streamed.find("cpu_usb_motor_stop returned -> 0, slot 0x0, 7 us, slot-closed (called at line 1)"),
              std::string::npos) << streamed;
}

// A poll run: the text says how often and until when the call was made again, the JSON holds the
// same, and the summary counts the calls and adds their durations.
const std::string kPolls = kLine + "load\tboardlink 1.1.0 simulator\n" +
                           kLine + "call\tcpu_usb_adjust_motor_move\t0x1000\t1\t0x1000\t100us\n" +
                           kLine + "driver\t222059\tB8\t0003\tR\t1\t0A\tok\n" +
                           "2026-12-15T06:36:33.956373Z\t7/7\trepeat\t99\t2026-12-15T06:36:32.966373Z\t9900us\n" +
                           "2026-12-15T07:36:32.956373Z\t7/7\trepeat\t3500\t2026-12-15T06:36:33.966373Z\t350000us\n";

TEST(Render, ARepeatedCallSaysHowOftenAndUntilWhen) {
    const std::string text = tracekit::render_text(session_of(kPolls));
    // "until" is the repeat line's own timestamp, and "from" is its third field.
    EXPECT_NE(text.find("7/7  cpu_usb_adjust_motor_move repeated 3500 times until 2026-12-15T07:36:32.956373Z "
                        "(from 2026-12-15T06:36:33.966373Z, 350000us in all; the call at line 2)"),
              std::string::npos) << text;
    const json j = json::parse(tracekit::render_json(session_of(kPolls)));
    const json& last = j["events"][3];
    EXPECT_EQ(last["kind"], "repeat");
    EXPECT_EQ(last["export"], "cpu_usb_adjust_motor_move");
    EXPECT_EQ(last["call_line"], 2);
    EXPECT_EQ(last["times"], 3500);
    EXPECT_EQ(last["until"], "2026-12-15T07:36:32.956373Z");
    EXPECT_EQ(last["first_time"], "2026-12-15T06:36:33.966373Z");
    EXPECT_EQ(last["duration_us"], 350000);
    EXPECT_EQ(j["events"][2]["times"], 99);
}

// Feeds the summary writer record by record, as a stream, and checks that the reader ran to its
// end. It then calls finish with the same source and returns everything the writer emitted.
std::string summary_of(const std::string& input, bool as_json) {
    std::string out;
    tracekit::summary_writer writer(as_json, [&](std::string_view t) { out += t; });
    tracekit::reader in = tracekit::reader::of_bytes(input);
    for (tracekit::record r; in.next(r);) writer.add(r, in.source());
    EXPECT_EQ(in.status(), tracekit::reader::state::ended);
    writer.finish(in.source());
    return out;
}

// The summary: per session (each load), its calls, failures per reason with the first one's line,
// the time in the waiting exports and the passes printed; a format-1 session says it has no
// durations; a capture says it has no calls.
TEST(Summary, SaysPerSessionItsCallsFailuresWaitsAndPasses) {
    EXPECT_EQ(summary_of(kTrace2, false),
              "session 1: process 7, boardlink 1.1.0 simulator, loaded at line 1 (2026-12-15T06:36:32.956373Z)\n"
              "  export calls: 6\n"
              "  failures: 4 (the first at line 2)\n"
              "    driver-refused 31: 1\n"
              "    driver-refused 995: 1\n"
              "    fifo-time-limit: 1\n"
              "    slot-closed: 1\n"
              "  waiting: 20.000 s in 2 calls (the FIFO wait and the motion-status polls)\n"
              "  passes printed: 1\n"
              "session 2: process 7, boardlink 1.1.0 simulator, loaded at line 10 (2026-12-15T06:36:32.956373Z)\n"
              "  export calls: 2\n"
              "  failures: 0\n"
              "  waiting: 2.500 s in 1 calls (the FIFO wait and the motion-status polls)\n"
              "  passes printed: 1\n"
              "trace: 2 sessions, 8 calls, 2000 requests\n");
    const json j = json::parse(summary_of(kTrace2, true));
    EXPECT_EQ(j["source"], "trace");
    ASSERT_EQ(j["sessions"].size(), 2u);
    EXPECT_EQ(j["sessions"][0]["session"], 1);
    EXPECT_EQ(j["sessions"][0]["load_line"], 1);
    EXPECT_EQ(j["sessions"][0]["calls"], 6);
    EXPECT_EQ(j["sessions"][0]["failures"], 4);
    EXPECT_EQ(j["sessions"][0]["first_failure_line"], 2);
    EXPECT_EQ(j["sessions"][0]["reasons"], json::parse(R"({"driver-refused 31":1,"driver-refused 995":1,"fifo-time-limit":1,"slot-closed":1})"));
    EXPECT_EQ(j["sessions"][0]["waiting_us"], 20000311 + 125);
    EXPECT_EQ(j["sessions"][0]["passes"], 1);
    EXPECT_EQ(j["sessions"][1]["waiting_us"], 2500000);
    EXPECT_EQ(j["sessions"][1]["first_failure_line"], nullptr);
    EXPECT_EQ(j["stopped"], nullptr);

    // Format 1: calls without durations, said so.
    const std::string old = summary_of(kTrace, false);
    // kTrace has no durations or reasons, so the summary counts its calls and says why it gives
    // nothing more.
    EXPECT_NE(old.find("  export calls: 3\n  (a format-1 trace: it shows no durations and no failure reasons)\n"),
              std::string::npos) << old;

    std::string file, error;
    tracekit::capture_summary written;
    ASSERT_TRUE(tracekit::make_pcapng(session_of(kTrace), file, written, error));
    // A capture has requests but no calls, so the summary declines to sum it up and the JSON has
    // no sessions and 0 calls.
    EXPECT_EQ(summary_of(file, false),
              "usbpcap: a capture holds the requests on the bus (5 requests), not the library's export calls: it has no "
              "calls to sum up\n");
    const json c = json::parse(summary_of(file, true));
    EXPECT_TRUE(c["sessions"].empty());
    EXPECT_EQ(c["calls"], 0);
}

// Calls of a process with no load line before them are a session of their own; processes
// interleaved in one file each keep their own session; sums of hostile durations do not wrap.
TEST(Summary, CountsRepeatedCallsAndAddsTheirDurations) {
    // The call is made once and then repeated 99 and 3500 times, for 3600 calls. The waits are 100
    // + 9900 + 350000 = 360000 us = 360.000 ms. Each call brings its one driver line, for 3600
    // requests.
    const json j = json::parse(summary_of(kPolls, true));
    ASSERT_EQ(j["sessions"].size(), 1u);
    EXPECT_EQ(j["sessions"][0]["calls"], 3600);
    const std::string shown = summary_of(kPolls, false);
    EXPECT_NE(shown.find("  export calls: 3600\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("waiting: 360.000 ms in 3600 calls"), std::string::npos) << shown;
    EXPECT_NE(shown.find("trace: 1 sessions, 3600 calls, 3600 requests"), std::string::npos) << shown;
}

// A repeat line stands for its thread's last call made again, whole: the summary and the counts of
// the text and JSON give it the requests of that call (a run's x-count among them), its failure
// and its pass, as many times as the line says. Eight threads polling, as a host's wait loops do.
TEST(Summary, ARepeatLineCountsTheRequestsFailuresAndPassesOfTheCallItRepeats) {
    // Eight threads each make one call and repeat it 2999 times, for 3000 calls, each with one
    // request.
    const std::string at = "2026-12-15T06:36:32.956373Z\t";
    std::string text = at + "7/1\tload\tboardlink 1.1.0 simulator\n";
    for (int thread = 1; thread <= 8; ++thread)
        text += at + "7/" + std::to_string(thread) + "\tcall\tcpu_usb_adjust_motor_move\t0x1000\t1\t0x1000\t10us\n" + at +
                "7/" + std::to_string(thread) + "\tdriver\t222059\tB8\t0003\tR\t1\t0A\tok\n";
    for (int thread = 1; thread <= 8; ++thread)
        text += at + "7/" + std::to_string(thread) + "\trepeat\t2999\t" + at + "29990us\n";
    // A call of two driver lines, one a run of three, made again twice; a pass made again four
    // times; a refused call made again (the library folds none, a file may hold one).
    text += at + "7/9\tcall\tcpu_usb_get_fifo_prepare\t0x1000\t1\t0x1000\t30us\n" + at +
            "7/9\tdriver\t222059\tB8\t000A\tR\t1\t00\tok\tx3\t" + at.substr(0, at.size() - 1) + "\n" + at +
            "7/9\tdriver\t222059\tB8\t000A\tR\t1\t01\tok\n" + at + "7/9\trepeat\t2\t" + at + "60us\n" + at +
            "7/9\tcall\tcpu_usb_board_dma_end\t0x1000\t1\t0x1000\t3us\n" + at +
            "7/9\tdriver\t222090\t-\t-\t-\t0\t-\tok\n" + at + "7/9\trepeat\t4\t" + at + "12us\n" + at +
            "7/9\tcall\tcpu_usb_motor_stop\t0x1000\t0\t0x0\t5us\tdriver-refused 31\n" + at +
            "7/9\tdriver\t222059\tB8\t0002\tW\t1\t40\tfailed\n" + at + "7/9\trepeat\t2\t" + at + "10us\n";
    // 8 x 3000 polls, 3 waits of 4 requests, 5 DMA ends and 3 refused stops.
    const uint64_t calls = 8 * 3000 + 3 + 5 + 3, requests = 8 * 3000 + 3 * 4 + 5 + 3;

    const std::string shown = summary_of(text, false);
    EXPECT_NE(shown.find("  export calls: " + std::to_string(calls) + "\n  failures: 3 (the first at line 33)\n"
                         "    driver-refused 31: 3\n"),
              std::string::npos) << shown;
    EXPECT_NE(shown.find("  passes printed: 5\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("waiting: 240.090 ms in 24003 calls"), std::string::npos) << shown;
    EXPECT_NE(shown.find("trace: 1 sessions, " + std::to_string(calls) + " calls, " + std::to_string(requests) + " requests\n"),
              std::string::npos) << shown;
    const json j = json::parse(summary_of(text, true));
    EXPECT_EQ(j["calls"], calls);
    EXPECT_EQ(j["requests"], requests);
    // Twelve driver lines appear in the file: 8 polls, 2 in the FIFO wait, 1 for dma_end and 1 for
    // the stop. The repeats add requests but no lines.
    EXPECT_EQ(j["request_lines"], 12);
    EXPECT_EQ(j["sessions"][0]["failures"], 3);
    EXPECT_EQ(j["sessions"][0]["reasons"]["driver-refused 31"], 3);
    EXPECT_EQ(j["sessions"][0]["passes"], 5);

    // The output of `boardctl trace` counts them alike.
    const tracekit::session s = session_of(text);
    // The full render and request_count must reach the same request total as the summary, repeats
    // and the x3 run included.
    EXPECT_NE(tracekit::render_text(s).find("trace: 1 loads, " + std::to_string(calls) + " calls, 12 request lines (" +
                                            std::to_string(requests) + " requests)\n"),
              std::string::npos);
    const json all = json::parse(tracekit::render_json(s));
    EXPECT_EQ(all["counts"]["requests"], requests);
    EXPECT_EQ(tracekit::request_count(s), requests);
}

// Process 1 calls before any load, so it forms session 1 with no load line. Process 2's load opens
// session 2 even though process 1's calls go on around it. Process 1's waits add up to 2 × (2^63 −
// 1) + 2 = 2^64, which would wrap to 0 in 64 bits. The sum is instead held at UINT64_MAX.
TEST(Summary, KeepsInterleavedProcessesApartAndSumsWithoutWrapping) {
    const std::string a = "2026-12-15T06:36:32.956373Z\t1/1\t", b = "2026-12-15T06:36:32.956373Z\t2/2\t";
    const std::string text = a + "call\tcpu_usb_get_fifo_prepare\t0x1000\t1\t0x1000\t9223372036854775807us\n" +
                             b + "load\tboardlink 1.1.0 board\n" +
                             a + "call\tcpu_usb_get_fifo_prepare\t0x1000\t1\t0x1000\t9223372036854775807us\n" +
                             b + "call\tcpu_usb_board_dma_end\t0x1000\t1\t0x1000\t3us\n" +
                             a + "call\tcpu_usb_adjust_motor_move\t0x1000\t1\t0x1000\t2us\n";
    const json j = json::parse(summary_of(text, true));
    ASSERT_EQ(j["sessions"].size(), 2u);
    EXPECT_EQ(j["sessions"][0]["process"], "1");
    EXPECT_EQ(j["sessions"][0]["load_line"], nullptr);
    EXPECT_EQ(j["sessions"][0]["calls"], 3);
    EXPECT_EQ(j["sessions"][0]["waiting_us"], UINT64_MAX);
    EXPECT_EQ(j["sessions"][1]["process"], "2");
    // Process 2's only call is a dma_end returning 1, which counts as its single pass.
    EXPECT_EQ(j["sessions"][1]["passes"], 1);
    const std::string shown = summary_of(text, false);
    EXPECT_NE(shown.find("session 1: process 1 (no load line before its calls)"), std::string::npos) << shown;
}

}  // namespace
