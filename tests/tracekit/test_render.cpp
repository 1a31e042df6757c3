// Text for people and JSON for scripts, the same content in the same order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tracekit.h"

namespace {

using json = nlohmann::json;

const std::string kLine = "2026-12-15T06:36:32.956373Z\t7/7\t";

const std::string kTrace = kLine + "load\tboardlink 1.0.0 simulator\n" +                      // 1
                           kLine + "call\topen_usb_board_seiko\t-\t0x1000\t-\n" +            // 2
                           kLine + "driver\t222059\tB8\t00E0\tW\t1\t01\tok\n" +               // 3
                           kLine + "call\tcpu_usb_get_fifo_prepare\t0x1000\t...\t...\n" +     // 4
                           kLine + "driver\t222059\tB8\t000A\tR\t1\t00\tok\tx3\n" +           // 5
                           kLine + "driver\t222059\tB8\t000A\tR\t1\t-\tfailed\n" +            // 6
                           kLine + "return\tcpu_usb_get_fifo_prepare\t-\t0\t0x0\n" +          // 7
                           kLine + "call\tcpu_usb_write_register\t0x0, 48, 1\t0\t0x0\n";      // 8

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
        "returned": null, "result": "ok", "repeats": 3,
        "operation": {"kind": "register request", "name": "FIFO prepared", "encoding": "flag", "value": 0,
                      "meaning": "not prepared", "text": "FIFO prepared = 0x00: not prepared",
                      "parts": {}, "values": [], "notes": [], "warnings": []}})"));
    EXPECT_EQ(wait["requests"][1]["result"], "failed");
    EXPECT_EQ(wait["requests"][1]["operation"]["text"], "FIFO prepared: read failed");
    EXPECT_TRUE(j["events"][3]["requests"].empty());
}

// Every request the JSON holds is a line of the text, in the same order; so is every call.
TEST(Render, TextAndJsonSayTheSameThings) {
    std::string file, error;
    tracekit::capture_summary summary;
    ASSERT_TRUE(tracekit::make_pcapng(session_of(kTrace), file, summary, error));
    for (const std::string& input : {kTrace, file}) {
        const tracekit::session s = session_of(input);
        const std::string text = tracekit::render_text(s);
        const json j = json::parse(tracekit::render_json(s));
        std::size_t at = 0;
        const auto expect_next = [&](const std::string& piece) {
            const std::size_t found = text.find(piece, at);
            EXPECT_NE(found, std::string::npos) << "'" << piece << "' is not in the text after byte " << at;
            if (found != std::string::npos) at = found + piece.size();
        };
        for (const json& e : j["events"]) {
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
              "frame 1-2     2026-12-15T06:36:32.956373Z  bus 1 device 1  W B8 00E0 1      opening write := 0x01: open\n"
              "frame 3-4     2026-12-15T06:36:32.956373Z  bus 1 device 1  R B8 000A 1      FIFO prepared = 0x00: not prepared\n"
              "frame 5-6     2026-12-15T06:36:32.956373Z  bus 1 device 1  R B8 000A 1      FIFO prepared = 0x00: not prepared\n"
              "frame 7-8     2026-12-15T06:36:32.956373Z  bus 1 device 1  R B8 000A 1      FIFO prepared = 0x00: not prepared\n"
              "frame 9-10    2026-12-15T06:36:32.956373Z  bus 1 device 1  R B8 000A 1      FIFO prepared: read failed\n"
              "usbpcap: 5 request lines (5 requests)\n");
    const json j = json::parse(tracekit::render_json(session_of(file)));
    EXPECT_EQ(j["events"][0]["frame"], 1);
    EXPECT_EQ(j["events"][0]["end_frame"], 2);
    EXPECT_EQ(j["events"][0]["bus"], 1);
}

}  // namespace
