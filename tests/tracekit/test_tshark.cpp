// The Wireshark dissector against tracekit's decoder on the same captures. A host program runs a
// session on the simulator library with the trace on; tracekit writes the trace as a USBPcap
// capture, and the test makes a usbmon capture of the same requests. tshark, with the dissector
// loaded, prints the boardlink fields of every frame; tracekit reads each capture back and says
// the same requests in JSON. Every field of every frame must agree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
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

    // Every frame that shows one of the board's requests, one tab-separated row each: the frame, the
    // frame of the other stage (setup_in, completion_in), the request, and the whole operation where
    // the frame carries it: a completion, or the setup of a request the capture holds no completion
    // for. tshark runs two passes, so the first frames are shown knowing what comes after them.
    static std::vector<std::string> tshark_rows(const std::string& capture) {
        const std::string tshark = TSHARK_PATH;
        if (tshark.empty()) {
            ADD_FAILURE() << "tshark was not found when the build was configured: install it (scripts/deps.sh)";
            return {};
        }
        std::vector<std::string> args = {"-2", "-r", capture, "-X", std::string("lua_script:") + DISSECTOR_PATH,
                                         "-Y", "boardlink", "-T", "fields", "-E", "separator=/t", "-E", "occurrence=f"};
        for (const char* field : {"frame.number", "boardlink.setup_in", "boardlink.completion_in", "boardlink.request",
                                  "boardlink.register", "boardlink.direction", "boardlink.length", "boardlink.name",
                                  "boardlink.encoding", "boardlink.value", "boardlink.meaning", "boardlink.text",
                                  "boardlink.status"}) {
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
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> cells = cells_of(line);
            // A setup frame whose request completes later shows the request as sent: tracekit
            // has the request, not that view of it.
            if (cells[kColumns - 1].empty())
                for (std::size_t i = kFirstWholeColumn; i < kColumns; ++i) cells[i].clear();
            rows.push_back(join(cells));
        }
        return rows;
    }

    // The same rows from tracekit's JSON of the capture, in tshark's notation, in frame order.
    struct decoded {
        std::vector<std::string> rows;
        std::set<std::string> encodings;  // of the requests tracekit decodes
        std::size_t requests = 0, failed = 0;
    };
    static decoded decoder_rows(const std::string& capture) {
        decoded out;
        const tracekit::read_result back = tracekit::read_file(capture);
        EXPECT_TRUE(back.ok);
        const json j = json::parse(tracekit::render_json(back.value));
        std::vector<std::pair<int, std::string>> rows;
        char hex[16];
        for (const json& e : j["events"]) {
            const json& op = e["operation"];
            const int frame = e["frame"].get<int>();
            const bool answered = !e["end_frame"].is_null();
            std::vector<std::string> request(4);
            std::snprintf(hex, sizeof hex, "0x%02x", e["request"].get<int>());
            request[0] = hex;
            std::snprintf(hex, sizeof hex, "0x%04x", e["register"].get<int>());
            request[1] = hex;
            request[2] = e["direction"].get<std::string>();
            request[3] = std::to_string(e["length"].get<int>());
            const std::vector<std::string> whole = {
                op["name"].get<std::string>(), op["encoding"].get<std::string>(),
                op["value"].is_null() ? std::string() : std::to_string(op["value"].get<int64_t>()),
                op["meaning"].get<std::string>(), op["text"].get<std::string>(), e["result"].get<std::string>()};
            const auto row = [&](int at, const std::string& setup_in, const std::string& completion_in, bool with_whole) {
                std::vector<std::string> cells = {std::to_string(at), setup_in, completion_in};
                cells.insert(cells.end(), request.begin(), request.end());
                for (const std::string& cell : whole) cells.push_back(with_whole ? cell : std::string());
                rows.emplace_back(at, join(cells));
            };
            if (answered) {
                const int end = e["end_frame"].get<int>();
                row(frame, "", std::to_string(end), false);
                row(end, std::to_string(frame), "", true);
            } else {
                row(frame, "", "", true);
            }
            out.encodings.insert(op["encoding"].get<std::string>());
            ++out.requests;
            if (e["result"] == "failed") ++out.failed;
        }
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [frame, row] : rows) out.rows.push_back(std::move(row));
        return out;
    }

    // tshark with the dissector (its rows `seen`) and tracekit say the same of every frame of the
    // capture.
    static void expect_same_rows(const std::string& capture, const std::vector<std::string>& seen) {
        const std::vector<std::string> expected = decoder_rows(capture).rows;
        EXPECT_EQ(seen.size(), expected.size());
        for (std::size_t i = 0; i < std::min(seen.size(), expected.size()); ++i)
            EXPECT_EQ(seen[i], expected[i]) << "row " << i;
    }

    static void expect_same_fields(const std::string& capture) {
        const decoded d = decoder_rows(capture);
        // The session reaches every encoding and a failure, so the comparison covers them all.
        EXPECT_EQ(d.encodings, (std::set<std::string>{"bits", "choice", "digit_triples", "fields", "flag", "image_length",
                                                       "move_block", "number", "raw", "signed_number"}));
        EXPECT_EQ(d.failed, 1u);
        EXPECT_GT(d.requests, 60u);
        expect_same_rows(capture, tshark_rows(capture));
    }

    static std::vector<std::string> cells_of(const std::string& row) {
        std::vector<std::string> cells;
        std::istringstream split(row);
        for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
        cells.resize(kColumns);
        return cells;
    }

    static std::string join(const std::vector<std::string>& cells) {
        std::string out;
        for (std::size_t i = 0; i < cells.size(); ++i) out += (i == 0 ? "" : "\t") + cells[i];
        return out;
    }

    // The columns of a row; from the name on they are the whole operation.
    static constexpr std::size_t kColumns = 13, kFirstWholeColumn = 7;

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
