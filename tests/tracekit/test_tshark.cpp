// The Wireshark dissector against tracekit's decoder on the same captures. A host program runs a
// session on the simulator library with the trace on; tracekit writes the trace as a USBPcap
// capture, and the test makes a usbmon capture of the same requests. tshark, with the dissector
// loaded, prints the boardlink fields of every completion; tracekit reads each capture back and
// says the same requests in JSON. Every field of every request must agree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture_builder.h"
#include "process.h"
#include "tracekit.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

class TsharkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new fs::path(fs::temp_directory_path() / ("tracekit-tshark-" + std::to_string(getpid())));
        fs::remove_all(*dir);
        fs::create_directories(*dir);
        const std::string trace_path = (*dir / "trace.txt").string();
        const boardtest::process_result host = boardtest::run_program(
            SESSION_HOST_PATH, {}, {{"BOARDLINK_TRACE", trace_path}, {"BOARDLINK_SIM_SETTINGS", SIMULATOR_SETTINGS}});
        ASSERT_EQ(host.exit, 0) << host.err;
        const tracekit::read_result trace = tracekit::read_file(trace_path);
        ASSERT_TRUE(trace.ok) << tracekit::describe(trace_path, trace.errors.at(0));
        session = new tracekit::session(trace.value);
    }
    static void TearDownTestSuite() {
        if (dir != nullptr) fs::remove_all(*dir);
        delete dir;
        delete session;
        dir = nullptr;
        session = nullptr;
    }

    // tshark's boardlink fields of each completion, one tab-separated row each.
    static std::vector<std::string> tshark_rows(const std::string& capture) {
        const std::string tshark = TSHARK_PATH;
        if (tshark.empty()) {
            ADD_FAILURE() << "tshark was not found when the build was configured: install it (scripts/deps.sh)";
            return {};
        }
        std::vector<std::string> args = {"-r", capture, "-X", std::string("lua_script:") + DISSECTOR_PATH,
                                         "-Y", "boardlink.status", "-T", "fields", "-E", "separator=/t", "-E", "occurrence=f"};
        for (const char* field : {"frame.number", "boardlink.request", "boardlink.register", "boardlink.direction",
                                  "boardlink.length", "boardlink.name", "boardlink.encoding", "boardlink.value",
                                  "boardlink.meaning", "boardlink.text", "boardlink.status"}) {
            args.push_back("-e");
            args.push_back(field);
        }
        // A home of its own: no personal Wireshark profile or plugin takes part.
        const boardtest::process_result r =
            boardtest::run_program(tshark, args, {{"HOME", dir->string()}, {"XDG_CONFIG_HOME", dir->string()}}, 120);
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.err.find("Lua"), std::string::npos) << "the dissector did not load cleanly:\n" << r.err;
        std::vector<std::string> rows;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) rows.push_back(line);
        return rows;
    }

    // The same fields from tracekit's JSON of the capture, in tshark's notation.
    static std::vector<std::string> decoder_rows(const std::string& capture, std::set<std::string>& encodings,
                                                 std::size_t& failed) {
        const tracekit::read_result back = tracekit::read_file(capture);
        EXPECT_TRUE(back.ok);
        const json j = json::parse(tracekit::render_json(back.value));
        std::vector<std::string> rows;
        char hex[16];
        for (const json& e : j["events"]) {
            if (e["end_frame"].is_null()) continue;
            const json& op = e["operation"];
            std::string row = std::to_string(e["end_frame"].get<int>());
            std::snprintf(hex, sizeof hex, "0x%02x", e["request"].get<int>());
            row += std::string("\t") + hex;
            std::snprintf(hex, sizeof hex, "0x%04x", e["register"].get<int>());
            row += std::string("\t") + hex;
            row += "\t" + e["direction"].get<std::string>() + "\t" + std::to_string(e["length"].get<int>());
            row += "\t" + op["name"].get<std::string>() + "\t" + op["encoding"].get<std::string>();
            row += "\t" + (op["value"].is_null() ? std::string() : std::to_string(op["value"].get<int64_t>()));
            row += "\t" + op["meaning"].get<std::string>() + "\t" + op["text"].get<std::string>();
            row += "\t" + e["result"].get<std::string>();
            rows.push_back(row);
            encodings.insert(op["encoding"].get<std::string>());
            if (e["result"] == "failed") ++failed;
        }
        return rows;
    }

    static void expect_same_fields(const std::string& capture) {
        std::set<std::string> encodings;
        std::size_t failed = 0;
        const std::vector<std::string> expected = decoder_rows(capture, encodings, failed);
        // The session reaches every encoding and a failure, so the comparison covers them all.
        EXPECT_EQ(encodings, (std::set<std::string>{"bits", "choice", "digit_triples", "fields", "flag", "image_length",
                                                     "move_block", "number", "raw", "signed_number"}));
        EXPECT_EQ(failed, 1u);
        EXPECT_GT(expected.size(), 60u);
        const std::vector<std::string> seen = tshark_rows(capture);
        ASSERT_EQ(seen.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(seen[i], expected[i]) << "row " << i;
    }

    static fs::path* dir;
    static tracekit::session* session;
};

fs::path* TsharkTest::dir = nullptr;
tracekit::session* TsharkTest::session = nullptr;

TEST_F(TsharkTest, TheDissectorSaysWhatTheDecoderSaysOfTheUsbPcapCaptureOfASimulatorSession) {
    ASSERT_NE(session, nullptr);
    const std::string capture = (*dir / "session.pcapng").string();
    tracekit::capture_summary summary;
    std::string error;
    ASSERT_TRUE(tracekit::write_pcapng(*session, capture, summary, error)) << error;
    EXPECT_EQ(summary.left_out, 3u) << "the buffer address, DMA begin and DMA end";
    expect_same_fields(capture);
}

TEST_F(TsharkTest, TheDissectorSaysWhatTheDecoderSaysOfAUsbmonCaptureOfTheSameSession) {
    ASSERT_NE(session, nullptr);
    const std::string capture = (*dir / "session-usbmon.pcap").string();
    const tracekit_test::bytes file = tracekit_test::usbmon_capture_of(*session);
    std::ofstream(capture, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                   static_cast<std::streamsize>(file.size()));
    expect_same_fields(capture);
}

}  // namespace
