// Replay, as a service engineer uses it: a host program (replay_host) runs against the simulator
// library with the trace on, and runs again with BOARDLINK_REPLAY naming that recording (or a
// capture made from it). Each run is a process of its own, since the library reads its
// environment when it starts. The tests look at what the host got through the exports, at the
// simulator's messages and at the replayed run's trace, compared with tracekit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "test_folder.h"
#include "trace_format.h"
#include "tracekit.h"

namespace {

namespace fs = std::filesystem;
using boardtest::process_result;
using boardtest::run_program;

const std::string kHost = REPLAY_HOST_PATH;
const std::string kSessionHost = SESSION_HOST_PATH;
const std::string kSettings = SIMULATOR_SETTINGS;

class ReplayTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // A run of `program` on the simulated board of tests/simulator/virtual.ini with the trace on.
    process_result record(const std::string& trace, const std::vector<std::string>& args,
                          const std::string& program = kHost) {
        return run_program(program, args,
                           {{"BOARDLINK_SIM_SETTINGS", kSettings}, {"BOARDLINK_TRACE", trace}, {"BOARDLINK_REPLAY", ""},
                            {"BOARDLINK_REPLAY_SESSION", ""}});
    }
    // A run against the recording `recorded`, with its own trace.
    process_result replay(const std::string& recorded, const std::string& trace, const std::vector<std::string>& args,
                          const std::string& program = kHost, const std::map<std::string, std::string>& more = {}) {
        std::map<std::string, std::string> environment = {{"BOARDLINK_SIM_SETTINGS", ""},
                                                          {"BOARDLINK_TRACE", trace},
                                                          {"BOARDLINK_REPLAY", recorded},
                                                          {"BOARDLINK_REPLAY_SESSION", ""}};
        for (const auto& [name, value] : more) environment[name] = value;
        return run_program(program, args, environment);
    }

    boardtest::test_folder folder_;  // the test's own, removed when it passes
    fs::path dir_ = folder_.path();
};

std::string file_text(const std::string& path) { return boardtest::read_file(path); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The two files' requests, compared by tracekit as `boardctl trace diff` compares them.
tracekit::diff_result compare(const std::string& a, const std::string& b) {
    const tracekit::read_result first = tracekit::read_file(a);
    const tracekit::read_result second = tracekit::read_file(b);
    EXPECT_TRUE(first.ok) << a;
    EXPECT_TRUE(second.ok) << b;
    return tracekit::diff(first.value, second.value);
}

bool departed(const process_result& r) { return r.err.find("departs") != std::string::npos; }

// ---- A replay of the same program is the recorded session ---------------------------------------

TEST_F(ReplayTest, TheSameProgramReplaysWithoutDepartureAndSendsTheRecordedRequests) {
    struct run {
        const char* name;
        std::string program;
        std::vector<std::string> args;
    };
    const run runs[] = {
        {"print pass, FIFO wait, move polled, status", kHost, {"print", "4096", "100"}},
        {"FIFO polled until prepared", kHost, {"fifo", "0"}},
        // Every kind of transfer, a request the driver refuses, and the board opened again.
        {"the session host", kSessionHost, {}},
    };
    for (const run& r : runs) {
        SCOPED_TRACE(r.name);
        const std::string recorded = path("recorded.txt"), replayed = path("replayed.txt");
        fs::remove(recorded);
        fs::remove(replayed);
        const process_result original = record(recorded, r.args, r.program);
        ASSERT_EQ(original.exit, 0) << original.out << original.err;
        const process_result again = replay(recorded, replayed, r.args, r.program);
        EXPECT_EQ(again.exit, 0) << again.err;
        EXPECT_EQ(again.out, original.out);  // the host saw what it saw on the recorded board
        EXPECT_FALSE(departed(again)) << again.err;
        EXPECT_EQ(file_text(replayed).find("# replay"), std::string::npos);
        const tracekit::diff_result d = compare(recorded, replayed);
        EXPECT_TRUE(d.alike) << tracekit::render_diff_text(d);
        EXPECT_GT(d.common, 5u);
    }
}

TEST_F(ReplayTest, TheReplaySettingNamesTheRecordingLikeTheVariable) {
    const std::string recorded = path("recorded.txt");
    ASSERT_EQ(record(recorded, {"poll", "5"}).exit, 0);
    const std::string settings = path("replay.ini");
    write_file(settings, "replay = " + recorded + "\n");
    const process_result r = replay("", path("replayed.txt"), {"poll", "5"}, kHost, {{"BOARDLINK_SIM_SETTINGS", settings}});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "ok 0x5A\n");
}

// A trace that the setting file names holds the whole session from the library's first call: the
// version calls and an export that does nothing come before anything reaches the board, and the
// open after them. Replaying it with the same program meets the recorded session from its start.
TEST_F(ReplayTest, ATraceTheSettingFileNamesHoldsTheSessionFromItsFirstCall) {
    const std::string recorded = path("recorded.txt");
    const std::string settings = path("traced.ini");
    write_file(settings, file_text(kSettings) + "trace = " + recorded + "\n");
    const process_result original =
        run_program(kHost, {"first-calls"},
                    {{"BOARDLINK_SIM_SETTINGS", settings}, {"BOARDLINK_TRACE", ""}, {"BOARDLINK_REPLAY", ""},
                     {"BOARDLINK_REPLAY_SESSION", ""}});
    ASSERT_EQ(original.exit, 0) << original.out << original.err;
    std::vector<std::string> calls;
    for (const std::string& line : boardtest::lines_of_kind(file_text(recorded), "call"))
        calls.push_back(line.substr(0, line.find('\t')));
    EXPECT_EQ(calls, (std::vector<std::string>{"cpu_usb_get_port_version", "boardlink_version", "cpu_usb_reset",
                                               "open_usb_board_seiko", "cpu_usb_read_register", "close_usb_board"}));
    EXPECT_EQ(boardtest::lines_of_kind(file_text(recorded), "load").size(), 1u);

    const process_result again = replay(recorded, path("replayed.txt"), {"first-calls"});
    EXPECT_EQ(again.exit, 0) << again.err;
    EXPECT_EQ(again.out, original.out);
    EXPECT_FALSE(departed(again)) << again.err;
    const tracekit::diff_result d = compare(recorded, path("replayed.txt"));
    EXPECT_TRUE(d.alike) << tracekit::render_diff_text(d);
}

// ---- Departures ---------------------------------------------------------------------------------

// "...departs from the recording at line N: recorded 'X', sent 'Y'"
struct departure {
    std::string where;  // "line" or "frame"
    std::size_t number = 0;
    std::string recorded, sent;
};

departure departure_in(const std::string& text) {
    static const std::regex kShape("departs from the recording at (line|frame) ([0-9]+): recorded '([^']*)', sent '([^']*)'");
    std::smatch m;
    departure d;
    if (std::regex_search(text, m, kShape)) {
        d.where = m[1];
        d.number = std::stoul(m[2]);
        d.recorded = m[3];
        d.sent = m[4];
    }
    return d;
}

TEST_F(ReplayTest, AChangedProgramDepartsAndTheDepartureNamesTheRecordedLineAndWhatWasSent) {
    const std::string recorded = path("recorded.txt");
    ASSERT_EQ(record(recorded, {"print", "4096", "100"}).exit, 0);
    const std::vector<std::string> recorded_lines = lines_of(file_text(recorded));
    struct change {
        const char* name;
        std::vector<std::string> args;
        std::string recorded_request, sent_request;  // the register each side wrote
    };
    const change changes[] = {
        {"another chunk size", {"print", "8192", "100"}, "B8 0008 W 4 00 10 00 00 ok", "B8 0008 W 4 00 20 00 00"},
        {"another speed", {"print", "4096", "200"}, "B8 0000 W 7", "B8 0000 W 7"},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.name);
        const std::string replayed = path("replayed.txt");
        fs::remove(replayed);
        const process_result r = replay(recorded, replayed, c.args);
        EXPECT_EQ(r.exit, 1);
        // The export that met the departure failed as on a vanished board.
        EXPECT_NE(r.out.find(" reason 2 error 1167"), std::string::npos) << r.out;
        const departure reported = departure_in(r.err);
        ASSERT_EQ(reported.where, "line") << r.err;
        EXPECT_NE(reported.recorded.find(c.recorded_request), std::string::npos) << reported.recorded;
        EXPECT_NE(reported.sent.find(c.sent_request), std::string::npos) << reported.sent;
        EXPECT_NE(reported.recorded, reported.sent.substr(0, reported.recorded.size()));
        // The recorded text is that line's, in the trace's words.
        ASSERT_LE(reported.number, recorded_lines.size());
        std::string line = recorded_lines[reported.number - 1];
        line = line.substr(line.find("\tdriver\t") + 1);
        std::replace(line.begin(), line.end(), '\t', ' ');
        EXPECT_EQ(line, reported.recorded);
        // The replayed trace says the same in a comment line.
        const departure noted = departure_in(file_text(replayed));
        EXPECT_EQ(noted.number, reported.number);
        EXPECT_EQ(noted.recorded, reported.recorded);
        EXPECT_EQ(noted.sent, reported.sent);
        EXPECT_NE(file_text(replayed).find("\n# replay departs from the recording at line "), std::string::npos);
    }
}

// A session of a host program against a board with faults on cue (a FIFO that never prepares, a
// register the driver refuses from its second request, a sensor that changes) replays against the
// same program with every failure where it was; the program changed, it departs.
TEST_F(ReplayTest, ASessionWithFaultsOnCueReplaysAndAChangedProgramDeparts) {
    const std::string settings = path("faults.ini");
    write_file(settings,
               "clock = virtual\nfifo_never_prepares = yes\nfail_register = 0x0B from 2\nat_ms 30000 sensors = 0x85\n");
    const std::vector<std::string> steps = {"open", "reset_fifo", "fifo",      "open",      "ink_state", "ink_state",
                                            "open", "read",       "11",        "right_signal", "close"};
    const std::string recorded = path("recorded.txt"), replayed = path("replayed.txt");
    const process_result original = run_program(FAULT_HOST_PATH, steps,
                                                 {{"BOARDLINK_SIM_SETTINGS", settings}, {"BOARDLINK_TRACE", recorded},
                                                  {"BOARDLINK_REPLAY", ""}, {"BOARDLINK_REPLAY_SESSION", ""}});
    ASSERT_EQ(original.exit, 0) << original.err;
    // The faults came on cue: the FIFO wait's time limit, then the refused second sensor read.
    ASSERT_NE(original.out.find("fifo -> 0 failure=3 "), std::string::npos) << original.out;
    ASSERT_NE(original.out.find("ink_state state=0 -> 0 failure=2 error=31"), std::string::npos) << original.out;

    const process_result again = replay(recorded, replayed, steps, FAULT_HOST_PATH);
    EXPECT_EQ(again.exit, 0) << again.err;
    EXPECT_FALSE(departed(again)) << again.err;
    EXPECT_EQ(again.out, original.out);
    const tracekit::diff_result d = compare(recorded, replayed);
    EXPECT_TRUE(d.alike) << tracekit::render_diff_text(d);

    // The program changed: it reads another register where the recorded one read 0x0B.
    std::vector<std::string> changed = steps;
    changed[8] = "12";
    fs::remove(replayed);
    const process_result departing = replay(recorded, replayed, changed, FAULT_HOST_PATH);
    EXPECT_TRUE(departed(departing)) << departing.err;
    const departure reported = departure_in(departing.err);
    EXPECT_NE(reported.recorded.find("B8 000B R 1"), std::string::npos) << departing.err;
    EXPECT_NE(reported.sent.find("B8 000C R 1"), std::string::npos) << departing.err;
}

TEST_F(ReplayTest, AHostThatGoesOnPastTheRecordingsEndDeparts) {
    const std::string recorded = path("recorded.txt");
    ASSERT_EQ(record(recorded, {"poll", "1"}).exit, 0);
    // The recording up to the read's driver line, without the write of register 0x31 and the close.
    const std::vector<std::string> all = lines_of(file_text(recorded));
    std::size_t read_call = 0;
    while (read_call < all.size() && all[read_call].find("\tcall\tcpu_usb_read_register\t") == std::string::npos) ++read_call;
    ASSERT_LT(read_call + 1, all.size());
    const std::vector<std::string> lines(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(read_call + 2));
    std::string cut;
    for (const std::string& line : lines) cut += line + "\n";
    const std::string shorter = path("shorter.txt");
    write_file(shorter, cut);
    const process_result r = replay(shorter, path("replayed.txt"), {"poll", "1"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.out.find("failed cpu_usb_write_register(&slot, 0x31, 7) reason 2 error 1167"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("departs from the recording at the end of the recording (its last line is " +
                         std::to_string(lines.size()) + "), sent 'driver 222059 B8 0031 W 1 07'"),
              std::string::npos)
        << r.err;
}

// ---- Polls -------------------------------------------------------------------------------------

TEST_F(ReplayTest, APollRunRecordedAHundredTimesReplaysForAnyNumberOfPolls) {
    const std::string recorded = path("recorded.txt");
    ASSERT_EQ(record(recorded, {"poll", "100"}).exit, 0);
    for (const char* polls : {"1", "3", "100", "1000"}) {
        SCOPED_TRACE(polls);
        const process_result r = replay(recorded, path("replayed.txt"), {"poll", polls});
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, "ok 0x5A\n");
        EXPECT_FALSE(departed(r)) << r.err;
    }
    // A program that leaves the poll out departs at the write that follows it.
    const process_result none = replay(recorded, path("replayed.txt"), {"poll", "0"});
    EXPECT_EQ(none.exit, 1);
    EXPECT_NE(departure_in(none.err).recorded.find("B8 0030 R 1 5A ok x100"), std::string::npos) << none.err;
}

// The trace counts a host's identical calls in repeat lines; the replay makes them again, each as
// often as it was made and where it was made: a poll as one run of its request, a write that must
// come as often as it was recorded, a call of two requests as that pair made again and again. The
// same host runs through without a departure; one that makes any of them once more or once less
// departs where it differs.
TEST_F(ReplayTest, ARecordingOfRepeatLinesReplaysTheRepeatedCalls) {
    const std::string recorded = path("recorded.txt"), replayed = path("replayed.txt");
    ASSERT_EQ(record(recorded, {"poll", "1000"}).exit, 0);
    long repeated = 0;
    for (const std::string& rest : boardtest::lines_of_kind(file_text(recorded), "repeat")) repeated += std::stol(rest);
    EXPECT_EQ(repeated, 999);
    for (const char* polls : {"1000", "2000"}) {
        SCOPED_TRACE(polls);
        const process_result r = replay(recorded, replayed, {"poll", polls});
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, "ok 0x5A\n");
        EXPECT_FALSE(departed(r)) << r.err;
    }
    const std::string again = path("again.txt");
    const process_result same = replay(recorded, again, {"poll", "1000"});
    ASSERT_EQ(same.exit, 0);
    const tracekit::diff_result d = compare(recorded, again);
    EXPECT_TRUE(d.alike) << tracekit::render_diff_text(d);

    // Five reads of 0x30, five writes of 0x31 and five speed-down stops (a read and a write of the
    // motor control byte, 0x22 once the first has set it): three repeat lines of 4, 4 and 3.
    const std::string calls = path("calls.txt");
    ASSERT_EQ(record(calls, {"repeats", "5", "5", "5"}).exit, 0);
    std::vector<long> counts;
    for (const std::string& rest : boardtest::lines_of_kind(file_text(calls), "repeat"))
        counts.push_back(std::stol(rest));
    ASSERT_EQ(counts, (std::vector<long>{4, 4, 3}));
    struct host {
        std::vector<std::string> args;
        std::string departs;  // the recorded operation it departs at, "" for none
    };
    const host hosts[] = {
        {{"repeats", "5", "5", "5"}, ""},
        {{"repeats", "1", "5", "5"}, ""},  // a poll is answered however often it is made
        {{"repeats", "9", "5", "5"}, ""},
        {{"repeats", "5", "4", "5"}, "B8 0031 W 1 07 ok x5"},
        {{"repeats", "5", "6", "5"}, "B8 0002 R 1 00 ok"},
        {{"repeats", "5", "5", "4"}, "B8 0002 R 1 22 ok"},
        {{"repeats", "5", "5", "6"}, "B8 0032 R 1 00 ok"},
    };
    for (const host& h : hosts) {
        SCOPED_TRACE(h.args[1] + " " + h.args[2] + " " + h.args[3]);
        const process_result r = replay(calls, replayed, h.args);
        if (h.departs.empty()) {
            EXPECT_EQ(r.exit, 0) << r.err;
            EXPECT_EQ(r.out, "ok 0x00\n");
            EXPECT_FALSE(departed(r)) << r.err;
        } else {
            EXPECT_EQ(r.exit, 1) << r.err;
            EXPECT_NE(departure_in(r.err).recorded.find(h.departs), std::string::npos) << r.err;
        }
    }

    // A repeat line with no call before it on its thread is a clear error with its line.
    const std::string broken = path("broken.txt");
    write_file(broken, "2026-12-15T06:36:32.956373Z\t7/7\tload\tboardlink 1.0.0 simulator\n"
                       "2026-12-15T06:36:32.956373Z\t7/7\trepeat\t3\t2026-12-15T06:36:32.956373Z\t30us\n");
    const process_result refused = replay(broken, replayed, {"poll", "1"});
    EXPECT_NE(refused.exit, 0);
    EXPECT_NE(refused.err.find("line 2: a repeat line with no call before it on its thread"), std::string::npos) << refused.err;
}

// The trace writes a thread's repeat line when its run ends: after the lines of a worker thread
// that called between the main thread's repeated calls and its next one. The replay puts the
// repeated calls where they were made, before the worker's call, and the same program runs
// through; one that makes the main thread's calls once more or once less departs.
TEST_F(ReplayTest, ARepeatLineWrittenAfterAnotherThreadsLinesReplaysWhereItsCallsWereMade) {
    const std::string recorded = path("recorded.txt");
    const process_result original = record(recorded, {"threads", "4"});
    ASSERT_EQ(original.exit, 0) << original.err;
    // Each repeat line comes after the worker's lines: the line before it is another thread's.
    const std::vector<std::string> lines = lines_of(file_text(recorded));
    int late = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const boardtest::trace_line line = boardtest::split_trace_line(lines[i]);
        if (line.kind == "repeat" && boardtest::split_trace_line(lines[i - 1]).thread != line.thread) ++late;
    }
    ASSERT_EQ(late, 2) << file_text(recorded);
    struct host {
        const char* count;
        std::string departs;  // the recorded operation it departs at, "" for none
    };
    const host hosts[] = {
        {"4", ""},
        {"3", "B8 0031 W 1 07 ok x4"},  // the main thread's fourth write was recorded before the worker's read
        {"5", "B8 0032 R 1 00 ok"},
    };
    for (const host& h : hosts) {
        SCOPED_TRACE(h.count);
        const process_result r = replay(recorded, path("replayed.txt"), {"threads", h.count});
        if (h.departs.empty()) {
            EXPECT_EQ(r.exit, 0) << r.err;
            EXPECT_EQ(r.out, original.out);
            EXPECT_FALSE(departed(r)) << r.err;
        } else {
            EXPECT_EQ(r.exit, 1) << r.err;
            EXPECT_NE(departure_in(r.err).recorded.find(h.departs), std::string::npos) << r.err;
        }
    }
}

TEST_F(ReplayTest, AHostPollingPastTheRecordedCountGetsTheAnswerThatFollowed) {
    const std::string recorded = path("recorded.txt");
    const process_result original = record(recorded, {"fifo", "0"});
    ASSERT_EQ(original.exit, 0);
    // The recorded board answered "not prepared" a few times, then "prepared".
    EXPECT_NE(file_text(recorded).find("\tB8\t000A\tR\t1\t00\tok"), std::string::npos);
    // This host reads 40 times before it looks: it passes the recorded count and the FIFO becomes
    // prepared for it, as it did on the recorded board.
    const process_result r = replay(recorded, path("replayed.txt"), {"fifo", "40"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_FALSE(departed(r)) << r.err;
    EXPECT_EQ(r.out.substr(0, 17), original.out.substr(0, 17));  // "ok prepared 0xNN "
    EXPECT_NE(r.out.find(" after 40 reads"), std::string::npos) << r.out;
}

// ---- Recorded failures --------------------------------------------------------------------------

const std::string kTime = "2026-12-15T06:36:32.956373Z";

std::string trace_of(const std::vector<std::string>& bodies, const char* format = "2") {
    std::string text = std::string("# boardlink trace ") + format + ": time, process/thread, then\n";
    text += kTime + "\t300/301\tload\tboardlink 1.1.0 board\n";
    for (const std::string& body : bodies) text += kTime + "\t300/301\t" + body + "\n";
    return text;
}

TEST_F(ReplayTest, ARecordedFailureReplaysAsThatFailure) {
    const std::string opened = "call\topen_usb_board_seiko\t-\t0x1000\t-";
    const std::string opening = "driver\t222059\tB8\t00E0\tW\t1\t01\tok";
    const std::string failed_read = "driver\t222059\tB8\t0030\tR\t1\t-\tfailed";
    struct recorded_failure {
        const char* name;
        std::string trace;
        std::string host_sees;
    };
    const recorded_failure cases[] = {
        {"format 1: a failed read, no code", trace_of({opened, opening, "call\tcpu_usb_read_register\t0x1000, 48, -\t0\t0x0",
                                                       failed_read}, "1"),
         "failed cpu_usb_read_register(&slot, 0x30, &value) reason 2 error 31\n"},
        {"format 2: the driver's refusal code", trace_of({opened + "\t25us", opening,
                                                          "call\tcpu_usb_read_register\t0x1000, 48, -\t0\t0x0\t12us\tdriver-refused 1784",
                                                          failed_read}),
         "failed cpu_usb_read_register(&slot, 0x30, &value) reason 2 error 1784\n"},
        {"format 2: a call written early, its code on the return line",
         trace_of({opened + "\t25us", opening, "call\tcpu_usb_read_register\t0x1000, 48, -\t...\t...", failed_read,
                   "return\tcpu_usb_read_register\t-\t0\t0x0\t14us\tdriver-refused 1117\tlater=field"}),
         "failed cpu_usb_read_register(&slot, 0x30, &value) reason 2 error 1117\n"},
        {"an open that found no board", trace_of({"call\topen_usb_board_seiko\t-\t0x0\t-\t9us\tno-device"}),
         "failed slot = open_usb_board_seiko() reason 8 error 2\n"},
        {"a refused opening write", trace_of({"call\topen_usb_board_seiko\t-\t0x0\t-\t9us\tdriver-refused 5",
                                              "driver\t222059\tB8\t00E0\tW\t1\t01\tfailed"}),
         "failed slot = open_usb_board_seiko() reason 2 error 5\n"},
    };
    for (const recorded_failure& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string recorded = path("recorded.txt");
        write_file(recorded, c.trace);
        const process_result r = replay(recorded, path("replayed.txt"), {"read"});
        EXPECT_EQ(r.exit, 1) << r.err;
        EXPECT_EQ(r.out, c.host_sees);
        EXPECT_FALSE(departed(r)) << r.err;
    }
}

// DMA begin may fail with the board left open: the host's own close that follows is the recording's,
// not the close the library makes after a failed request.
TEST_F(ReplayTest, AHostsCloseAfterAFailureThatLeftTheBoardOpenIsTheRecordedClose) {
    const std::string recorded = path("recorded.txt");
    write_file(recorded, trace_of({"call\topen_usb_board_seiko\t-\t0x1000\t-", "driver\t222059\tB8\t00E0\tW\t1\t01\tok",
                                   "call\tcpu_usb_board_dma_begin\t0x1000\t0\t0x1000\t5us\tdriver-refused 121",
                                   "driver\t22208C\t-\t-\t-\t4\t00 00 00 00\tfailed", "call\tclose_usb_board\t0x1000\t1\t0x0",
                                   "call\topen_usb_board_seiko\t-\t0x1004\t-", "driver\t222059\tB8\t00E0\tW\t1\t01\tok",
                                   "call\tcpu_usb_read_register\t0x1004, 48, ->0x5A\t1\t0x1004",
                                   "driver\t222059\tB8\t0030\tR\t1\t5A\tok", "call\tclose_usb_board\t0x1004\t1\t0x0"}));
    const process_result r = replay(recorded, path("replayed.txt"), {"dma-begin"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "dma begin 0 reason 2 error 121\nok 0x5A\n");
    EXPECT_FALSE(departed(r)) << r.err;
}

// ---- Repeat lines written by hand --------------------------------------------------------------------

// A trace's time `us` microseconds after 06:00 of a day.
std::string time_at(uint64_t us) {
    char text[40];
    const auto part = [&](uint64_t unit, uint64_t most) { return static_cast<unsigned long long>(us / unit % most); };
    std::snprintf(text, sizeof text, "2026-12-15T%02llu:%02llu:%02llu.%06lluZ", 6 + part(3600000000, 18),
                  part(60000000, 60), part(1000000, 60), part(1, 1000000));
    return text;
}

// Lines of process 300 as the trace writes them: `at` the line's time, `thread` its thread.
struct trace_text {
    std::string text = "# boardlink trace 2: time, process/thread, then\n";
    uint64_t at = 0;
    trace_text& line(int thread, const std::string& body) {
        text += time_at(++at) + "\t300/" + std::to_string(thread) + "\t" + body + "\n";
        return *this;
    }
    trace_text& open() {
        return line(301, "load\tboardlink 1.1.0 board")
            .line(301, "call\topen_usb_board_seiko\t-\t0x1000\t-\t5us")
            .line(301, "driver\t222059\tB8\t00E0\tW\t1\t01\tok");
    }
    trace_text& close() {
        return line(301, "call\tcpu_usb_read_register\t0x1000, 50, ->0x00\t1\t0x1000\t5us")
            .line(301, "driver\t222059\tB8\t0032\tR\t1\t00\tok")
            .line(301, "call\tclose_usb_board\t0x1000\t1\t0x0\t0us");
    }
    // "repeat <count> <first time> <N>us", the first of the calls a microsecond after the last line.
    trace_text& repeat(int thread, const std::string& count, const std::string& more = "") {
        const std::string first = time_at(at + 1);
        at += 2;
        return line(thread, "repeat\t" + count + "\t" + first + "\t9us" + more);
    }
};

const std::string kWrite31 = "call\tcpu_usb_write_register\t0x1000, 49, 7\t1\t0x1000\t5us";
const std::string kWrite31Line = "driver\t222059\tB8\t0031\tW\t1\t07\tok";

// Threads as many as a trace may hold, each with a write and, after all of them, its repeat line
// of two more: the replay reads every thread's and makes each write again.
TEST_F(ReplayTest, ATraceOfAnyNumberOfThreadsReplaysEachThreadsRepeats) {
    for (const int threads : {65, 3000}) {
        SCOPED_TRACE(threads);
        trace_text t;
        t.open();
        for (int i = 0; i < threads; ++i) t.line(1000 + i, kWrite31).line(1000 + i, kWrite31Line);
        for (int i = 0; i < threads; ++i) t.repeat(1000 + i, "2");
        t.close();
        const std::string recorded = path("recorded.txt");
        write_file(recorded, t.text);
        const std::string writes = std::to_string(3 * threads);
        const process_result r = replay(recorded, path("replayed.txt"), {"repeats", "0", writes, "0"});
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, "ok 0x00\n");
        EXPECT_FALSE(departed(r)) << r.err;
        // One write fewer is a departure at the writes' run: every write of every thread is in it.
        const process_result fewer =
            replay(recorded, path("replayed.txt"), {"repeats", "0", std::to_string(3 * threads - 1), "0"});
        EXPECT_NE(departure_in(fewer.err).recorded.find("B8 0031 W 1 07 ok x" + writes), std::string::npos) << fewer.err;
    }
}

// Repeat lines of the largest count a line holds cost no more to read than those of a count of 1:
// a thousand of them for an export that asks nothing of the board (each of them once took seconds),
// and a call of two requests repeated so often (once refused as too many operations) that the host
// leaves it, a departure at the repeat line, while it is still in its second round.
TEST_F(ReplayTest, RepeatLinesOfTheLargestCountAreReadAtOnce) {
    const std::string most = "4294967295";
    trace_text nothing;
    nothing.open().line(301, "call\tcpu_usb_get_port_version\t-\t20141107\t-\t0us");
    for (int i = 0; i < 1000; ++i) nothing.repeat(301, most);
    nothing.line(301, "call\tcpu_usb_read_register\t0x1000, 48, ->0x5A\t1\t0x1000\t5us")
        .line(301, "driver\t222059\tB8\t0030\tR\t1\t5A\tok")
        .repeat(301, most)
        .line(301, kWrite31)
        .line(301, kWrite31Line)
        .line(301, "call\tclose_usb_board\t0x1000\t1\t0x0\t0us");
    const std::string recorded = path("recorded.txt");
    write_file(recorded, nothing.text);
    const process_result polled = replay(recorded, path("replayed.txt"), {"poll", "3"});
    EXPECT_FALSE(polled.timed_out);
    EXPECT_EQ(polled.exit, 0) << polled.err;
    EXPECT_EQ(polled.out, "ok 0x5A\n");
    EXPECT_FALSE(departed(polled)) << polled.err;

    trace_text pair;
    pair.open();
    for (const char* answer : {"00", "22"})
        pair.line(301, "call\tcpu_usb_speed_down_stop\t0x1000\t1\t0x1000\t5us")
            .line(301, std::string("driver\t222059\tB8\t0002\tR\t1\t") + answer + "\tok")
            .line(301, "driver\t222059\tB8\t0002\tW\t1\t22\tok");
    pair.repeat(301, most).repeat(301, most).close();
    write_file(recorded, pair.text);
    const process_result stopped = replay(recorded, path("replayed.txt"), {"repeats", "0", "0", "3"});
    EXPECT_FALSE(stopped.timed_out);
    EXPECT_EQ(stopped.exit, 1) << stopped.err;
    const departure reported = departure_in(stopped.err);
    EXPECT_EQ(reported.number, lines_of(pair.text).size() - 4) << stopped.err;  // the first repeat line
    EXPECT_NE(reported.recorded.find("B8 0002 R 1 22 ok"), std::string::npos) << stopped.err;
    EXPECT_NE(reported.sent.find("B8 0032 R 1"), std::string::npos) << stopped.err;
}

// A later format may add name=value fields at the end of any line, the load line too: they are
// skipped. A field of another shape is no trace.
TEST_F(ReplayTest, NamedFieldsAtTheEndOfALineAreSkippedOnEveryKindOfLine) {
    trace_text t;
    t.line(301, "load\tboardlink 1.1.0 board\tbuild=4711\tmore=x")
        .line(301, "call\topen_usb_board_seiko\t-\t0x1000\t-\t5us\tcaller=monitor")
        .line(301, "driver\t222059\tB8\t00E0\tW\t1\t01\tok\tbus=1")
        .line(301, "call\tcpu_usb_read_register\t0x1000, 48, ->0x5A\t1\t0x1000\t5us")
        .line(301, "driver\t222059\tB8\t0030\tR\t1\t5A\tok")
        .repeat(301, "2", "\tslow=no")
        .line(301, kWrite31)
        .line(301, kWrite31Line)
        .line(301, "call\tclose_usb_board\t0x1000\t1\t0x0\t0us");
    const std::string recorded = path("recorded.txt");
    write_file(recorded, t.text);
    const process_result r = replay(recorded, path("replayed.txt"), {"poll", "3"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "ok 0x5A\n");
    EXPECT_FALSE(departed(r)) << r.err;

    struct unnamed {
        const char* kind;
        std::string from, to;
    };
    const unnamed cases[] = {
        {"load", "board\tbuild=4711", "board\t4711"},
        {"repeat", "9us\tslow=no", "9us\tslow"},
    };
    for (const unnamed& c : cases) {
        SCOPED_TRACE(c.kind);
        std::string text = t.text;
        text.replace(text.find(c.from), c.from.size(), c.to);
        write_file(recorded, text);
        const process_result refused = replay(recorded, path("replayed.txt"), {"poll", "3"});
        EXPECT_EQ(refused.exit, 1);
        EXPECT_NE(refused.err.find(std::string("at the end of a ") + c.kind + " line"), std::string::npos) << refused.err;
    }
}

// ---- Sessions -------------------------------------------------------------------------------------

TEST_F(ReplayTest, TheFirstSessionReplaysUnlessAnotherIsNamed) {
    const std::string recorded = path("recorded.txt");
    ASSERT_EQ(record(recorded, {"poll", "3"}).exit, 0);
    ASSERT_EQ(record(recorded, {"fifo", "0"}).exit, 0);  // a second session, appended
    EXPECT_EQ(replay(recorded, path("a.txt"), {"poll", "3"}).exit, 0);
    const process_result second = replay(recorded, path("b.txt"), {"fifo", "0"}, kHost, {{"BOARDLINK_REPLAY_SESSION", "2"}});
    EXPECT_EQ(second.exit, 0) << second.err;
    EXPECT_FALSE(departed(second));
    const process_result wrong = replay(recorded, path("c.txt"), {"fifo", "0"});
    EXPECT_EQ(wrong.exit, 1);
    EXPECT_TRUE(departed(wrong));
}

// ---- Recordings that are not ones ------------------------------------------------------------------

TEST_F(ReplayTest, AFileThatIsNoRecordingIsAClearErrorAndTheBoardIsAbsent) {
    const std::string load = kTime + "\t300/301\tload\tboardlink 1.1.0 board\n";
    const std::string pcapng_head("\x0A\x0D\x0D\x0A\x1C\x00\x00\x00\x4D\x3C\x2B\x1A\x01\x00\x00\x00", 16);
    struct bad_file {
        const char* name;
        std::string content;  // written to a file; "<dir>" names a folder, "<none>" no file at all
        std::string message;
        std::map<std::string, std::string> environment = {};
    };
    const bad_file cases[] = {
        {"text that is no trace", "garbage\nmore\n", "line 1: expected '<time> <process/thread> <kind> ...'"},
        {"a later format", "# boardlink trace 3: x\n" + load, "line 1: this is trace format '3'"},
        {"bytes that are no hex", load + kTime + "\t300/301\tdriver\t222059\tB8\t0030\tR\t1\tZZ\tok\n",
         "line 2: expected bytes as hex pairs"},
        {"bytes that miss the length", load + kTime + "\t300/301\tdriver\t222059\tB8\t0030\tR\t1\t01 02\tok\n",
         "line 2: the line shows 2 bytes for a length of 1"},
        {"a line that is far too long", load + std::string(70000, 'a') + "\n", "line 2: the line is longer than 65536 bytes"},
        {"a bad line in the middle", load + "oops\n" + load.substr(0, load.find("load")) + "driver\t222094\t-\t-\t-\t8\t-\tfailed\n",
         "line 2: expected '<time>"},
        {"an empty file", "", "the trace holds no session"},
        {"a session the file does not hold", load, "there is no session 2", {{"BOARDLINK_REPLAY_SESSION", "2"}}},
        {"a session that is no number", load, "BOARDLINK_REPLAY_SESSION must be a session number from 1 to 65535",
         {{"BOARDLINK_REPLAY_SESSION", "first"}}},
        {"a capture cut short", pcapng_head.substr(0, 10), "byte 0: the file ends inside a block header"},
        {"a capture block of a bad length", pcapng_head.substr(0, 4) + std::string("\x0D\x00\x00\x00", 4) + pcapng_head.substr(8),
         "byte 0: a block length of 13 does not fit"},
        {"a pcap file of another version", std::string("\xD4\xC3\xB2\xA1\x03\x00\x04\x00", 8) + std::string(16, '\0'),
         "byte 4: pcap version 3 is not 2.x"},
        {"a folder", "<dir>", "not a regular file"},
        {"no file", "<none>", "cannot read the replay file"},
    };
    for (const bad_file& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("bad");
        fs::remove_all(file);
        if (c.content == "<dir>") fs::create_directory(file);
        else if (c.content != "<none>") write_file(file, c.content);
        const process_result r = replay(file, path("replayed.txt"), {"read"}, kHost, c.environment);
        EXPECT_EQ(r.exit, 1) << r.err;  // no crash: the host ran to its end
        EXPECT_EQ(r.out, "failed slot = open_usb_board_seiko() reason 8 error 2\n");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("no replay: the board is absent"), std::string::npos) << r.err;
    }
}

// ---- Captures ------------------------------------------------------------------------------------

TEST_F(ReplayTest, ACaptureOfTheSessionReplaysItsBusRequests) {
    const std::string recorded = path("recorded.txt"), capture = path("recorded.pcapng");
    const process_result original = record(recorded, {"print", "4096", "100"});
    ASSERT_EQ(original.exit, 0);
    const process_result made = run_program(BOARDCTL_PATH, {"trace", recorded, "--pcap", capture}, {});
    ASSERT_EQ(made.exit, 0) << made.err;
    const std::string replayed = path("replayed.txt");
    const process_result again = replay(capture, replayed, {"print", "4096", "100"});
    EXPECT_EQ(again.exit, 0) << again.err;
    EXPECT_EQ(again.out, original.out);
    const tracekit::diff_result d = compare(capture, replayed);
    EXPECT_TRUE(d.alike) << tracekit::render_diff_text(d);
    EXPECT_GT(d.common, 10u);
    // A departure names the capture's frame.
    const process_result changed = replay(capture, path("changed.txt"), {"print", "4096", "200"});
    EXPECT_EQ(changed.exit, 1);
    const departure reported = departure_in(changed.err);
    EXPECT_EQ(reported.where, "frame") << changed.err;
    EXPECT_GT(reported.number, 0u);
    EXPECT_NE(reported.recorded.find("B8 0000 W 7"), std::string::npos) << reported.recorded;
}

}  // namespace
