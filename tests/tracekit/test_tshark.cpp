// The Wireshark dissector against tracekit's decoder on the same captures. A host program runs a
// session on the simulator library with the trace on; tracekit writes the trace as a USBPcap
// capture, and the test makes a usbmon capture of the same requests. Hand-made captures pair
// stages that share an id in the ways a real bus can. tshark, with the dissector loaded, prints
// the boardlink fields of every frame; tracekit reads each capture back and says the same
// requests in JSON. Every field of every frame must agree, but where tracekit pairs wrongly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "capture_builder.h"
#include "process.h"
#include "test_folder.h"
#include "tracekit.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

using tracekit_test::bytes;
using tracekit_test::pcap_file;
using tracekit_test::pcapng_file;
using tracekit_test::usbmon_packet;
using tracekit_test::usbpcap_packet;

class TsharkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One folder for the suite's files, removed when every test passed.
        folder = new boardtest::test_folder("TsharkTest");
        dir = new fs::path(folder->path());
        const std::string trace_path = (*dir / "trace.txt").string();
        const boardtest::process_result host = boardtest::run_program(
            SESSION_HOST_PATH, {}, {{"BOARDLINK_TRACE", trace_path}, {"BOARDLINK_SIM_SETTINGS", SIMULATOR_SETTINGS}});
        ASSERT_EQ(host.exit, 0) << host.err;
        const tracekit::read_result trace = tracekit::read_file(trace_path);
        ASSERT_TRUE(trace.ok) << tracekit::describe(trace_path, trace.errors.at(0));
        session = new tracekit::session(trace.value);
    }
    static void TearDownTestSuite() {
        const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        if (folder != nullptr) folder->finish(suite == nullptr || suite->Failed());
        delete folder;
        folder = nullptr;
        delete dir;
        delete session;
        dir = nullptr;
        session = nullptr;
    }

    // Every frame that shows one of the board's requests, one tab-separated row each: the frame, the
    // frame of the other stage (setup_in, completion_in), the request, and the whole operation where
    // the frame carries it: a completion (with the result of the call it ended), or the setup of a
    // request the capture holds no completion for. tshark runs two passes, so the first frames are shown knowing what comes after them.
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
                                  "boardlink.warning", "boardlink.call", "boardlink.result", "boardlink.failure",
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
            const json& ended = e["ends_call"];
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
                op["meaning"].get<std::string>(), op["text"].get<std::string>(),
                op["warnings"].empty() ? std::string() : op["warnings"][0].get<std::string>(),
                ended.is_null() ? std::string() : ended["export"].get<std::string>(),
                ended.is_null() ? std::string() : ended["result"].get<std::string>(),
                ended.is_null() || ended["failure"].is_null() ? std::string() : ended["failure"].get<std::string>(),
                e["result"].get<std::string>()};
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
    static constexpr std::size_t kColumns = 17, kFirstWholeColumn = 7, kTextColumn = 11;

    static boardtest::test_folder* folder;
    static fs::path* dir;
    static tracekit::session* session;
};

boardtest::test_folder* TsharkTest::folder = nullptr;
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

// The image length of 20000 the session sends travels with x4 and x5 wrapped: the dissector says
// so as a warning of Wireshark's expert information on the request, as tracekit does.
TEST_F(TsharkTest, AValueTheBoardReceivedCutIsAnExpertWarning) {
    ASSERT_NE(session, nullptr);
    const std::string capture = (*dir / "session-warnings.pcapng").string();
    tracekit::capture_summary summary;
    std::string error;
    ASSERT_TRUE(tracekit::write_pcapng(*session, capture, summary, error)) << error;
    ASSERT_FALSE(std::string(TSHARK_PATH).empty());
    const boardtest::process_result r = boardtest::run_program(
        TSHARK_PATH,
        {"-2", "-r", capture, "-X", std::string("lua_script:") + DISSECTOR_PATH, "-Y", "boardlink.warning", "-T", "fields",
         "-E", "separator=/t", "-E", "occurrence=a", "-E", "aggregator=|", "-e", "boardlink.warning", "-e",
         "_ws.expert.message", "-e", "_ws.expert.severity"},
        {{"HOME", dir->string()}, {"XDG_CONFIG_HOME", dir->string()}}, 120);
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string warning = "x4 and x5 wrapped: 14464, 34464";
    std::istringstream lines(r.out);
    std::size_t frames = 0;
    for (std::string line; std::getline(lines, line); ++frames) {
        const std::vector<std::string> cells = cells_of(line);
        EXPECT_EQ(cells[0], warning);
        EXPECT_NE(cells[1].find(warning), std::string::npos) << line;
        EXPECT_NE(cells[2].find("6291456"), std::string::npos) << "severity warn\n" << line;  // PI_WARN
    }
    EXPECT_EQ(frames, 2u) << "the setup stage and the completion of the one request\n" << r.out;
}

TEST_F(TsharkTest, TheDissectorSaysWhatTheDecoderSaysOfAUsbmonCaptureOfTheSameSession) {
    ASSERT_NE(session, nullptr);
    const std::string capture = (*dir / "session-usbmon.pcap").string();
    const tracekit_test::bytes file = tracekit_test::usbmon_capture_of(*session);
    std::ofstream(capture, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                   static_cast<std::streamsize>(file.size()));
    expect_same_fields(capture);
}

// ---- A run's time, a failed request and a call's result ------------------------------------------

// A trace (format 2) with a FIFO wait that reached its time limit, its three reads in a run over
// 2 s, and a call whose write the driver refused.
const char kResultsTrace[] =
    "# boardlink trace 2: time, process/thread, then\n"
    "2026-12-15T06:36:30.000000Z\t7/7\tload\tboardlink 1.0.0 simulator\n"
    "2026-12-15T06:36:30.000000Z\t7/7\tcall\tcpu_usb_get_fifo_prepare\t0x1000\t0\t0x0\t2000311us\tfifo-time-limit\n"
    "2026-12-15T06:36:30.000000Z\t7/7\tdriver\t222059\tB8\t000A\tR\t1\t00\tok\tx3\t2026-12-15T06:36:32.000000Z\n"
    "2026-12-15T06:36:32.000200Z\t7/7\tcall\tcpu_usb_test_write_register\t0x1000, 261, 4, 0x5000\t0\t0x0\t10us\tdriver-refused 31\n"
    "2026-12-15T06:36:32.000200Z\t7/7\tdriver\t222059\tB9\t0105\tW\t4\t01 02 03 04\tfailed\n";

TEST_F(TsharkTest, AFailedWaitAndAFailedRequestAreFoundByTheirFilters) {
    ASSERT_NE(session, nullptr);
    const std::string trace_path = (*dir / "results.txt").string();
    std::ofstream(trace_path, std::ios::binary | std::ios::trunc) << kResultsTrace;
    const tracekit::read_result trace = tracekit::read_file(trace_path);
    ASSERT_TRUE(trace.ok) << tracekit::describe(trace_path, trace.errors.at(0));
    const std::string capture = (*dir / "results.pcapng").string();
    tracekit::capture_summary summary;
    std::string error;
    ASSERT_TRUE(tracekit::write_pcapng(trace.value, capture, summary, error)) << error;

    // Every field of every frame, the call's result among them, as tracekit reads the capture.
    const std::vector<std::string> rows = tshark_rows(capture);
    expect_same_rows(capture, rows);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(cells_of(rows[5])[kColumns - 4], "cpu_usb_get_fifo_prepare");
    EXPECT_EQ(cells_of(rows[5])[kColumns - 3], "0");

    ASSERT_FALSE(std::string(TSHARK_PATH).empty());
    const auto frames = [&](const std::string& filter, const char* field) {
        const boardtest::process_result r = boardtest::run_program(
            TSHARK_PATH,
            {"-2", "-r", capture, "-X", std::string("lua_script:") + DISSECTOR_PATH, "-Y", filter, "-T", "fields",
             "-E", "separator=/t", "-e", "frame.number", "-e", field},
            {{"HOME", dir->string()}, {"XDG_CONFIG_HOME", dir->string()}}, 120);
        EXPECT_EQ(r.exit, 0) << r.err;
        std::vector<std::string> out;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) out.push_back(line);
        return out;
    };
    // The run's three reads a second apart: frame times, setup and completion alike.
    EXPECT_EQ(frames("boardlink.register == 0x0a", "frame.time_epoch"),
              (std::vector<std::string>{"1\t1797316590.000000000", "2\t1797316590.000000000", "3\t1797316591.000000000",
                                        "4\t1797316591.000000000", "5\t1797316592.000000000", "6\t1797316592.000000000"}));
    EXPECT_EQ(frames("boardlink.failure == \"fifo-time-limit\"", "boardlink.call"),
              (std::vector<std::string>{"6\tcpu_usb_get_fifo_prepare"}));
    EXPECT_EQ(frames("boardlink.failure", "boardlink.failure"),
              (std::vector<std::string>{"6\tfifo-time-limit", "8\tdriver-refused"}));
    EXPECT_EQ(frames("frame.comment contains \"fifo-time-limit\"", "boardlink.result"), (std::vector<std::string>{"6\t0"}));
    EXPECT_EQ(frames("boardlink.status == \"failed\"", "usb.usbd_status"), (std::vector<std::string>{"8\t0xc0000004"}));
    EXPECT_EQ(frames("boardlink.system_error == 31", "boardlink.call"),
              (std::vector<std::string>{"8\tcpu_usb_test_write_register"}));
}

// ---- Pairing a completion with its submission ----------------------------------------------------

// One packet of a hand-made capture, in terms both link types have. Every completion is a success:
// what matters here is which submission it belongs to.
struct step {
    bool submission;
    uint64_t id;  // the IRP (USBPcap) or URB (usbmon) id
    uint8_t device;
    bool in;      // device to host
    bytes setup;  // a submission's setup packet; empty: the capture does not hold it
    bytes data;   // a write's bytes, or a read's answer
};

step submit(uint64_t id, uint8_t device, const bytes& setup, const bytes& written = {}) {
    return {true, id, device, setup.empty() || (setup[0] & 0x80) != 0, setup, written};
}
step answer(uint64_t id, uint8_t device, bool in, const bytes& data = {}) { return {false, id, device, in, {}, data}; }

const bytes kMachineModeRead = {0xC0, 0xB8, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x00};
const bytes kPrinterReadyRead = {0xC0, 0xB8, 0x0F, 0x00, 0x00, 0x00, 0x01, 0x00};
const bytes kMotorControlWrite = {0x40, 0xB8, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00};
const bytes kGetDeviceDescriptor = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};
// A device descriptor: its first byte, 0x12, would read as a machine mode.
const bytes kDeviceDescriptor = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x34, 0x12,
                                 0x78, 0x56, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
const uint64_t kId = 0xFFFF88813A5BA000;
const uint8_t kBoard = 5, kOther = 3;

// USBPcap: a setup stage for a submission (4 bytes of a setup packet of 8 when the capture cut it
// short), a complete stage for an answer.
bytes usbpcap_capture(const std::vector<step>& steps) {
    std::vector<bytes> packets;
    for (const step& s : steps) {
        const uint8_t endpoint = s.in ? 0x80 : 0x00;
        if (!s.submission) {
            packets.push_back(usbpcap_packet({s.id, 3, s.device, endpoint, 0, s.data, static_cast<uint32_t>(s.data.size())}));
        } else if (s.setup.empty()) {
            packets.push_back(usbpcap_packet({s.id, 0, s.device, endpoint, 0, bytes(kGetDeviceDescriptor.begin(),
                                                                                    kGetDeviceDescriptor.begin() + 4), 8}));
        } else {
            bytes data = s.setup;
            data.insert(data.end(), s.data.begin(), s.data.end());
            packets.push_back(usbpcap_packet({s.id, 0, s.device, endpoint, 0, data, static_cast<uint32_t>(data.size())}));
        }
    }
    return pcapng_file(249, packets, false);
}

// usbmon (64-byte headers): an S event for a submission (with no setup packet when the capture
// does not hold it), a C event for an answer.
bytes usbmon_capture(const std::vector<step>& steps) {
    constexpr int32_t kInProgress = -115;
    std::vector<bytes> packets;
    for (const step& s : steps) {
        const uint8_t endpoint = s.in ? 0x80 : 0x00;
        const uint32_t asked = s.setup.empty() ? 0 : s.setup[6] | s.setup[7] << 8;
        if (s.submission)
            packets.push_back(usbmon_packet({s.id, 'S', 2, endpoint, s.device, kInProgress, asked, s.setup, s.data}, false, true));
        else
            packets.push_back(usbmon_packet({s.id, 'C', 2, endpoint, s.device, 0, static_cast<uint32_t>(s.data.size()), {},
                                             s.data, '>'},
                                            false, true));
    }
    return pcap_file(220, packets, false);
}

struct pairing_case {
    const char* what;
    std::vector<step> steps;
    // Each frame that shows a board request: "frame: text (status)" where it shows the request
    // whole, "frame: setup of <completion frame>" where it shows it as sent.
    std::vector<std::string> frames;
};

// A completion belongs to the submission with its id at its place (bus, device, endpoint); a new
// submission with an id ends whatever was open under it, which then has no completion in the
// capture. A frame that shows no board request is not listed.
TEST_F(TsharkTest, EachCompletionIsPairedWithItsOwnSubmission) {
    ASSERT_NE(session, nullptr);
    const pairing_case cases[] = {
        {"a foreign request reuses the id of a board read that never completed",
         {submit(kId, kBoard, kMachineModeRead), submit(kId, kBoard, kGetDeviceDescriptor),
          answer(kId, kBoard, true, kDeviceDescriptor), submit(kId + 1, kBoard, kMotorControlWrite, {0x90}),
          answer(kId + 1, kBoard, false)},
         {"1: machine mode: read not answered (unanswered)", "4: setup of 5",
          "5: motor control := 0x90: horizontal move, forward (ok)"}},
        {"another device's request reuses the id of a board write that never completed",
         {submit(kId, kBoard, kMotorControlWrite, {0x90}), submit(kId, kOther, kGetDeviceDescriptor),
          answer(kId, kOther, true, kDeviceDescriptor)},
         {"1: motor control := 0x90: horizontal move, forward (not answered) (unanswered)"}},
        {"a board read reuses the id of a board read that never completed",
         {submit(kId, kBoard, kMachineModeRead), submit(kId, kBoard, kPrinterReadyRead), answer(kId, kBoard, true, {0x01})},
         {"1: machine mode: read not answered (unanswered)", "2: setup of 3", "3: printer ready = 1 (ok)"}},
        {"a completion whose submission the capture does not hold, and a read left open at the end",
         {answer(kId, kBoard, true, {0x12}), submit(kId + 1, kBoard, kPrinterReadyRead), answer(kId + 1, kBoard, true, {0x01}),
          submit(kId + 2, kBoard, kMachineModeRead)},
         {"2: setup of 3", "3: printer ready = 1 (ok)", "4: machine mode: read not answered (unanswered)"}},
        {"another device's completion, its submission not captured, has the id of an open board read",
         {submit(kId, kBoard, kMachineModeRead), answer(kId, kOther, true, kDeviceDescriptor)},
         {"1: machine mode: read not answered (unanswered)"}},
        {"a submission whose setup packet the capture does not hold reuses the id of a board read",
         {submit(kId, kBoard, kMachineModeRead), submit(kId, kBoard, {}), answer(kId, kBoard, true, kDeviceDescriptor)},
         {"1: machine mode: read not answered (unanswered)"}},
    };
    struct link {
        const char* what;
        bytes (*capture)(const std::vector<step>&);
        const char* file;
    };
    const link links[] = {{"USBPcap", usbpcap_capture, "pairing.pcapng"}, {"usbmon", usbmon_capture, "pairing.pcap"}};
    for (const pairing_case& c : cases) {
        for (const link& l : links) {
            SCOPED_TRACE(std::string(c.what) + ", " + l.what);
            const std::string capture = (*dir / l.file).string();
            const bytes file = l.capture(c.steps);
            std::ofstream(capture, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
            const std::vector<std::string> rows = tshark_rows(capture);
            std::vector<std::string> frames;
            for (const std::string& row : rows) {
                const std::vector<std::string> cells = cells_of(row);
                if (cells[kColumns - 1].empty())
                    frames.push_back(cells[0] + ": setup of " + cells[2]);
                else
                    frames.push_back(cells[0] + ": " + cells[kTextColumn] + " (" + cells[kColumns - 1] + ")");
            }
            EXPECT_EQ(frames, c.frames);
            expect_same_rows(capture, rows);
        }
    }
}

// ---- Short reads, and a call's result in a comment with a NUL byte ------------------------------

// A read the board answered short is a short read in the dissector as in tracekit: on USBPcap (in
// its complete stage, or in the data stage of USBPcap before 1.5) and on usbmon, none answered at
// all among them; a read whose answer the capture cut is none. A comment is read up to its first
// NUL byte, which is all Wireshark keeps of it: a whole result before the NUL ends its call, and one
// the NUL cuts ends none.
TEST_F(TsharkTest, AShortReadAndACommentWithANulAreShownAsTracekitShowsThem) {
    ASSERT_NE(session, nullptr);
    const bytes step_count_read = {0xC0, 0xB8, 0x05, 0x00, 0x00, 0x00, 0x04, 0x00};
    const bytes half = {0x10, 0x27}, whole = {0x10, 0x27, 0x00, 0x00};
    const std::string kNul(1, '\0');

    std::vector<bytes> packets;
    std::map<std::size_t, std::string> comments;  // by packet index
    uint64_t irp = kId;
    // A read's setup stage, then its complete stage holding `answer` of the `moved` bytes it says.
    const auto read = [&](const bytes& answer, uint32_t moved, const std::string& comment = {}) {
        packets.push_back(usbpcap_packet({irp, 0, kBoard, 0x80, 0, step_count_read, 8}));
        if (!comment.empty()) comments[packets.size()] = comment;
        packets.push_back(usbpcap_packet({irp, 3, kBoard, 0x80, 0, answer, moved}));
        irp += 0x10;
    };
    read(half, 2);   // frames 1, 2
    read({}, 0);     // 3, 4
    read(half, 4);   // 5, 6: four moved, two captured
    packets.push_back(usbpcap_packet({irp, 0, kBoard, 0x80, 0, step_count_read, 8}));  // 7
    packets.push_back(usbpcap_packet({irp, 1, kBoard, 0x80, 0, half, 2}));             // 8: the data stage
    packets.push_back(usbpcap_packet({irp, 2, kBoard, 0x80, 0, {}, 0}));               // 9: the status stage
    irp += 0x10;
    read(whole, 4, "cpu_usb_get_step_count(0x1000) -> 1" + kNul + ", slot 0x0, 5 us, no-device");  // 10, 11
    read(whole, 4, "cpu_usb_get_step_count(0x10" + kNul + "00) -> 1");                             // 12, 13
    read(whole, 4, kNul + "cpu_usb_get_step_count(0x1000) -> 1");                                  // 14, 15
    const std::string usbpcap = (*dir / "short.pcapng").string();
    const bytes usbpcap_file = pcapng_file(249, packets, false, comments);
    std::ofstream(usbpcap, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(usbpcap_file.data()), static_cast<std::streamsize>(usbpcap_file.size()));
    const tracekit::read_result back = tracekit::read_file(usbpcap);
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.value.notes.size(), 1u);
    EXPECT_EQ(back.value.notes[0].message, "3 packet comments hold a NUL byte: each was read up to it, as Wireshark shows it");

    std::vector<bytes> events;
    uint64_t urb = kId;
    const auto usbmon_read = [&](const bytes& answer, uint32_t moved) {
        events.push_back(usbmon_packet({urb, 'S', 2, 0x80, kBoard, -115, 4, step_count_read, {}}, false, true));
        events.push_back(usbmon_packet({urb, 'C', 2, 0x80, kBoard, 0, moved, {}, answer, '>'}, false, true));
        urb += 0x40;
    };
    usbmon_read(half, 2);
    usbmon_read({}, 0);
    usbmon_read(half, 4);
    const std::string usbmon = (*dir / "short.pcap").string();
    const bytes usbmon_file = pcap_file(220, events, false);
    std::ofstream(usbmon, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(usbmon_file.data()), static_cast<std::streamsize>(usbmon_file.size()));

    const std::string shorter = "step count = 10 27 (short read: 2 of 4 bytes)", none = "step count = no data (short read: 0 of 4 bytes)",
                      cut = "step count = 10 27 +2 more", answered = "step count = 10000";
    const struct {
        std::string capture;
        // Each completion frame: its text, and the export its comment says it ended ("" none).
        std::vector<std::pair<std::string, std::string>> completions;
    } cases[] = {
        {usbpcap,
         {{shorter, ""}, {none, ""}, {cut, ""}, {shorter, ""}, {answered, "cpu_usb_get_step_count"}, {answered, ""}, {answered, ""}}},
        {usbmon, {{shorter, ""}, {none, ""}, {cut, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capture);
        const std::vector<std::string> rows = tshark_rows(c.capture);
        std::vector<std::pair<std::string, std::string>> completions;
        for (const std::string& row : rows) {
            const std::vector<std::string> cells = cells_of(row);
            if (!cells[kColumns - 1].empty()) completions.emplace_back(cells[kTextColumn], cells[kColumns - 4]);
        }
        EXPECT_EQ(completions, c.completions);
        expect_same_rows(c.capture, rows);
    }
}

}  // namespace
