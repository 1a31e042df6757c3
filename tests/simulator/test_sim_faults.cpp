// The simulated board's faults on cue, its clocks and its host checks, as a host meets them:
// fault_host loads the simulator library with a setting file each test writes, calls the exports
// and prints each result with boardlink_last_failure(); the trace file shows the driver traffic
// and the checks' comment lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using boardtest::process_result;

class SimFaultTest : public ::testing::Test {
protected:
    static constexpr const char* kFullDisk = "trap '' XFSZ; ulimit -f 4 && exec \"$0\" \"$@\" >/dev/null";

    // Runs fault_host's steps on a board of `settings`; the trace goes to trace_path().
    process_result run(const std::string& settings, const std::vector<std::string>& steps, unsigned limit_s = 60) {
        const fs::path file = dir / "board.ini";
        std::ofstream(file) << settings;
        fs::remove(trace_path());
        return boardtest::run_program(FAULT_HOST_PATH, steps,
                                      {{"BOARDLINK_SIM_SETTINGS", file.string()}, {"BOARDLINK_TRACE", trace_path()}},
                                      limit_s);
    }

    // The same with the files fault_host writes limited to 2048 bytes (dash's `ulimit -f 4`, in
    // blocks of 512) and SIGXFSZ ignored, so that a write past the limit fails as on a full disk;
    // its own lines go to the null device, its stderr (a few lines) to the test.
    process_result run_with_full_disk(const std::string& settings, const std::vector<std::string>& steps) {
        const fs::path file = dir / "board.ini";
        std::ofstream(file) << settings;
        fs::remove(trace_path());
        std::vector<std::string> args = {"-c", kFullDisk, FAULT_HOST_PATH};
        args.insert(args.end(), steps.begin(), steps.end());
        return boardtest::run_program("/bin/sh", args,
                                      {{"BOARDLINK_SIM_SETTINGS", file.string()}, {"BOARDLINK_TRACE", trace_path()}});
    }

    std::string trace_path() const { return (dir / "trace.txt").string(); }
    std::string trace() const { return boardtest::read_file(trace_path()); }

    boardtest::test_folder folder;  // the test's own, removed when it passes
    fs::path dir = folder.path();
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// ---- Faults on cue ---------------------------------------------------------------------------------

struct cue_case {
    const char* name;
    const char* settings;
    std::vector<std::string> steps;
    std::vector<std::string> expected;  // fault_host's output, line by line
};

// Results: 1 done; 0 with the failure reason (2: driver refused, 1: slot closed, 8: no device, 3:
// FIFO time limit) and the system error code, and whether the slot is still open.
TEST_F(SimFaultTest, EachFaultFiresOnCueAndTheExportFailsByTheConvention) {
    const std::vector<cue_case> cases = {
        {"the third request after the opening, with its own error code",
         "clock = virtual\nfail_request = 3\nfail_error = 121\n",
         {"open", "write", "0x30", "1", "read", "0x30", "write", "0x30", "2", "open", "write", "0x30", "3"},
         {"open -> 1 failure=0 error=0 slot=open", "write -> 1 failure=0 error=0 slot=open",
          "read value=1 -> 1 failure=0 error=0 slot=open", "write -> 0 failure=2 error=121 slot=closed",
          "open -> 1 failure=0 error=0 slot=open", "write -> 1 failure=0 error=0 slot=open"}},
        {"a list of requests, counted across a reopening (its opening write is no request)",
         "clock = virtual\nfail_request = 2, 4\nfail_request = 6\n",
         {"open", "write", "0x30", "1", "write", "0x30", "2", "open", "write", "0x30", "3", "write", "0x30", "4", "open",
          "write", "0x30", "5", "write", "0x30", "6"},
         {"open -> 1 failure=0 error=0 slot=open", "write -> 1 failure=0 error=0 slot=open",
          "write -> 0 failure=2 error=31 slot=closed", "open -> 1 failure=0 error=0 slot=open",
          "write -> 1 failure=0 error=0 slot=open", "write -> 0 failure=2 error=31 slot=closed",
          "open -> 1 failure=0 error=0 slot=open", "write -> 1 failure=0 error=0 slot=open",
          "write -> 0 failure=2 error=31 slot=closed"}},
        {"every request to a register", "clock = virtual\nfail_register = 0x31\n",
         {"open", "write", "0x30", "1", "write", "0x31", "1", "open", "read", "0x31"},
         {"open -> 1 failure=0 error=0 slot=open", "write -> 1 failure=0 error=0 slot=open",
          "write -> 0 failure=2 error=31 slot=closed", "open -> 1 failure=0 error=0 slot=open",
          "read value=0 -> 0 failure=2 error=31 slot=closed"}},
        {"a register from its third request on", "clock = virtual\nfail_register = 0x31 from 3\nfail_error = 0x1F\n",
         {"open", "write", "0x31", "1", "read", "0x31", "write", "0x31", "2"},
         {"open -> 1 failure=0 error=0 slot=open", "write -> 1 failure=0 error=0 slot=open",
          "read value=1 -> 1 failure=0 error=0 slot=open", "write -> 0 failure=2 error=31 slot=closed"}},
        {"every request after a time of the virtual clock (1 ms a request)",
         "clock = virtual\nrequest_us = 1000\nfail_after_ms = 10\n",
         // The opening write at 0 ms, nine writes at 1 to 9 ms; the one at 10 ms fails.
         {"open", "repeat", "9", "write", "0x30", "1", "write", "0x30", "1", "open"},
         {"open -> 1 failure=0 error=0 slot=open", "repeat 9 write ones=9 -> 1 failure=0 error=0 slot=open",
          "write -> 0 failure=2 error=31 slot=closed", "open -> 0 failure=2 error=31 slot=closed"}},
        // The board's time starts at the open: its write comes within 2 s however loaded the
        // machine, and the one after the host's sleep of 2 s comes no sooner than 2 s.
        {"every request after a time of the real clock", "clock = real\nrequest_us = 0\nfail_after_ms = 2000\n",
         {"open", "write", "0x30", "1", "sleep", "2000", "write", "0x30", "1"},
         {"open -> 1 failure=0 error=0 slot=open", "write -> 1 failure=0 error=0 slot=open",
          "sleep -> 1 failure=0 error=0 slot=open", "write -> 0 failure=2 error=31 slot=closed"}},
        {"a FIFO that never prepares", "clock = virtual\nrequest_us = 1000\nfifo_never_prepares = yes\n",
         {"open", "reset_fifo", "fifo"},
         {"open -> 1 failure=0 error=0 slot=open", "reset_fifo -> 1 failure=0 error=0 slot=open",
          "fifo -> 0 failure=3 error=0 slot=closed"}},
    };
    for (const cue_case& c : cases) {
        SCOPED_TRACE(c.name);
        const process_result r = run(c.settings, c.steps);
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(lines_of(r.out), c.expected) << r.out;
    }
}

// The failed request is the one the setting names, seen in the driver traffic.
TEST_F(SimFaultTest, TheTraceShowsTheCuedRequestFailing) {
    const process_result r = run("clock = virtual\nfail_request = 2\n",
                                 {"open", "write", "0x30", "7", "write", "0x32", "8", "write", "0x33", "9"});
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string text = trace();
    EXPECT_NE(text.find("\t0030\tW\t1\t07\tok"), std::string::npos) << text;
    EXPECT_NE(text.find("\t0032\tW\t1\t08\tfailed"), std::string::npos) << text;
    EXPECT_EQ(text.find("\t0033\t"), std::string::npos) << text;  // the slot was closed: nothing sent
}

// The raw writes hand the host's buffer to the driver as it is. A buffer shorter than its length
// (here four bytes before an unmapped page) is the driver's to refuse, and the trace reads it only
// once the driver took it: a write the board refused shows its length and no bytes, and the host
// does not crash for having the trace on. A write the board took shows what was sent.
TEST_F(SimFaultTest, ARefusedWriteOfTheHostsBufferShowsNoBytes) {
    const process_result r = run("clock = virtual\nfail_register = 0x07\n",
                                 {"open", "edge_test_write", "0x08", "4", "edge_param_write", "0x08", "4",
                                  "edge_test_write", "0x07", "64", "open", "edge_param_write", "0x07", "64"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                   "open -> 1 failure=0 error=0 slot=open",
                                   "edge_test_write -> 1 failure=0 error=0 slot=open",
                                   "edge_param_write -> 1 failure=0 error=0 slot=open",
                                   "edge_test_write -> 0 failure=2 error=31 slot=closed",
                                   "open -> 1 failure=0 error=0 slot=open",
                                   "edge_param_write -> 0 failure=2 error=31 slot=closed",
                               }));
    const std::string text = trace();
    for (const char* shown : {"\tB9\t0008\tW\t4\t01 02 03 04\tok", "\tB7\t0008\tW\t4\t01 02 03 04\tok",
                              "\tB9\t0007\tW\t64\t-\tfailed", "\tB7\t0007\tW\t64\t-\tfailed"})
        EXPECT_NE(text.find(shown), std::string::npos) << shown << " in\n" << text;
}

TEST_F(SimFaultTest, TheBoardVanishesAndComesBackOnTheVirtualClock) {
    // 1 ms a request: the opening write at 0 ms, four writes at 1 to 4 ms, the one at 5 ms finds the
    // board gone (from 5 to 6 ms). An open that finds no board takes 1 ms too: the opens at 6 to
    // 19 ms fail, the one at 20 ms finds the board back.
    const process_result r =
        run("clock = virtual\nrequest_us = 1000\nvanish_after_ms = 5\nreturn_after_ms = 20\n",
            {"open", "repeat", "4", "write", "0x30", "1", "write", "0x30", "1", "open", "repeat", "13", "open", "open",
             "write", "0x30", "2", "read", "0x30"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                   "open -> 1 failure=0 error=0 slot=open",
                                   "repeat 4 write ones=4 -> 1 failure=0 error=0 slot=open",
                                   "write -> 0 failure=2 error=1167 slot=closed",
                                   "open -> 0 failure=8 error=2 slot=closed",
                                   "repeat 13 open ones=0 -> 0 failure=8 error=2 slot=closed",
                                   "open -> 1 failure=0 error=0 slot=open",
                                   "write -> 1 failure=0 error=0 slot=open",
                                   "read value=2 -> 1 failure=0 error=0 slot=open",
                               }))
        << r.out;
}

// The host's sleeps make sure of the times that come no sooner than they should; the times before a
// change have seconds to spare: the first write comes within 2 s of the open, where the board's
// time starts, and the open after the failed write within 4 s of it.
TEST_F(SimFaultTest, TheBoardVanishesAndComesBackOnTheRealClock) {
    const process_result r =
        run("request_us = 0\nvanish_after_ms = 2000\nreturn_after_ms = 6000\n",
            {"open", "write", "0x30", "1", "sleep", "2000", "write", "0x30", "1", "open", "sleep", "4000", "open", "write",
             "0x30", "2"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                   "open -> 1 failure=0 error=0 slot=open",
                                   "write -> 1 failure=0 error=0 slot=open",
                                   "sleep -> 1 failure=0 error=0 slot=open",
                                   "write -> 0 failure=2 error=1167 slot=closed",
                                   "open -> 0 failure=8 error=2 slot=closed",
                                   "sleep -> 1 failure=0 error=0 slot=closed",
                                   "open -> 1 failure=0 error=0 slot=open",
                                   "write -> 1 failure=0 error=0 slot=open",
                               }))
        << r.out;
}

// ---- Changes at a time, and the virtual clock over the library's pause ----------------------------

TEST_F(SimFaultTest, SensorsSignalsAndTemperaturesChangeAtTheirTime) {
    // cpu_usb_reset_ink_state pauses 1 s in the library: on the virtual clock the board's time
    // passes over it, and the changes at 500 ms have come after it.
    const process_result r = run("clock = virtual\nrequest_us = 1000\n"
                                 "at_ms 500 sensors = 0x81\n"
                                 "at_ms 500 temperature 2 = 70\n"
                                 "at_ms 5000 temperature = 90\n"
                                 "at_ms 900 signals = 0x10\n",
                                 {"open", "ink_state", "right_signal", "temps", "ink_reset", "ink_state", "right_signal",
                                  "temps"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                   "open -> 1 failure=0 error=0 slot=open",
                                   "ink_state state=0 -> 1 failure=0 error=0 slot=open",
                                   "right_signal signal=0 -> 0 failure=0 error=0 slot=open",
                                   "temps values=40,41,42,40,41,42 -> 1 failure=0 error=0 slot=open",
                                   "ink_reset -> 1 failure=0 error=0 slot=open",
                                   "ink_state state=1 -> 1 failure=0 error=0 slot=open",
                                   "right_signal signal=1 -> 1 failure=0 error=0 slot=open",
                                   "temps values=40,70,42,40,41,42 -> 1 failure=0 error=0 slot=open",
                               }))
        << r.out;
}

TEST_F(SimFaultTest, TheVirtualClockAdvancesOverTheLibrarysPause) {
    // 5000 steps at speed 100 (10000 steps a second) take 0.5 s: a few requests later the move still
    // runs; after the library's pause of 1 s it has ended.
    const process_result r = run("clock = virtual\nrequest_us = 1000\n",
                                 {"open", "move", "100", "5000", "moving", "ink_reset", "moving"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                   "open -> 1 failure=0 error=0 slot=open",
                                   "move -> 1 failure=0 error=0 slot=open",
                                   "moving -> 1 failure=0 error=0 slot=open",
                                   "ink_reset -> 1 failure=0 error=0 slot=open",
                                   "moving -> 0 failure=0 error=0 slot=open",
                               }))
        << r.out;
}

// A virtual clock whose requests take no time stands still while a host waits with requests: the
// FIFO never prepares, and the FIFO wait's limit holds on the system's clock too, so the wait ends
// after its 20 s all the same, with the time limit's failure, and closes the board.
TEST_F(SimFaultTest, TheFifoWaitEndsWhenTheVirtualClockStandsStill) {
    const process_result r = run("clock = virtual\nrequest_us = 0\n", {"open", "reset_fifo", "fifo"}, 300);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                   "open -> 1 failure=0 error=0 slot=open",
                                   "reset_fifo -> 1 failure=0 error=0 slot=open",
                                   "fifo -> 0 failure=3 error=0 slot=closed",
                               }))
        << r.out;
    EXPECT_NE(trace().find("\tcall\tcpu_usb_get_fifo_prepare\t0x1000\t0\t0x0\t0us\tfifo-time-limit\n"),
              std::string::npos)
        << trace();
}

// On the real clock a request takes request_us of real time: 100 requests of 3 ms take 300 ms.
TEST_F(SimFaultTest, TheRealClockMakesEachRequestTakeItsTime) {
    const auto start = std::chrono::steady_clock::now();
    const process_result r = run("clock = real\nrequest_us = 3000\n", {"open", "repeat", "100", "read", "0x30"});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).back(), "repeat 100 read value=0 ones=100 -> 1 failure=0 error=0 slot=open");
    EXPECT_GE(took, std::chrono::milliseconds(300));
}

// The real clock's request time is slept off, not spun: 200 requests of 5 ms take a second of
// wall time and next to no processor time. A clock that spun would use as much processor time as
// wall time; the margin (a quarter) is wide, as a loaded machine only stretches the wall time.
TEST_F(SimFaultTest, TheRealClockSleepsOffItsRequestTimeRatherThanSpinning) {
    const process_result r = run("clock = real\nrequest_us = 5000\n", {"open", "timed", "200", "read", "0x30"});
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string last = lines_of(r.out).back();
    ASSERT_EQ(last.rfind("timed 200 read value=0 ones=200 wall_us=", 0), 0u) << r.out;
    const long long wall_us = std::stoll(last.substr(last.find("wall_us=") + 8));
    const long long cpu_us = std::stoll(last.substr(last.find("cpu_us=") + 7));
    EXPECT_GE(wall_us, 1'000'000) << last;
    EXPECT_LT(cpu_us, wall_us / 4) << last;
}

// ---- A hostile setting file ----------------------------------------------------------------------

TEST_F(SimFaultTest, EveryBadFaultSettingIsALineNumberedErrorAndNothingApplies) {
    struct bad_case {
        const char* line;
        const char* message;
    };
    const std::vector<bad_case> cases = {
        {"fail_request = 0", "'fail_request' takes request numbers from 1 to 4294967295, by commas, found '0'"},
        {"fail_request = 4294967296", "found '4294967296'"},
        {"fail_request = 3,", "'fail_request' ends in a comma"},
        {"fail_request = 3,,4", "found ''"},
        {"fail_request = -2", "found '-2'"},
        {"fail_request =", "'fail_request' needs a request number"},
        {"fail_register = 0x10000", "'fail_register' needs a register number from 0 to 0xFFFF, found '0x10000'"},
        {"fail_register = 0x0A after 3", "'fail_register' takes 'NUMBER' or 'NUMBER from K' (K from 1), found '0x0A after 3'"},
        {"fail_register = 0x0A from 0", "found '0x0A from 0'"},
        {"fail_register = 0x0A from", "found '0x0A from'"},
        {"fail_error = 0", "'fail_error' must be a whole number from 1 to 4294967295, found '0'"},
        {"fail_after_ms = -1", "'fail_after_ms' must be a whole number from 0 to 86400000, found '-1'"},
        {"vanish_after_ms = 86400001", "'vanish_after_ms' must be a whole number from 0 to 86400000"},
        {"return_after_ms = 10", "'return_after_ms' needs a 'vanish_after_ms' before it"},
        {"fifo_never_prepares = maybe", "'fifo_never_prepares' must be 'yes' or 'no', found 'maybe'"},
        {"check_host = 1", "'check_host' must be 'yes' or 'no', found '1'"},
        {"at_ms x sensors = 1", "'at_ms' needs a time from 0 to 86400000 ms, found 'x'"},
        {"at_ms 5 sensors = 0x100", "'at_ms ... sensors' must be a byte (0 to 255 or 0x00 to 0xFF), found '0x100'"},
        {"at_ms 5 signals 2 = 1", "'at_ms' changes 'sensors', 'signals' or 'temperature [HEAD]', found 'signals 2'"},
        {"at_ms 5 temperature 25 = 70", "'at_ms ... temperature' takes a head from 1 to 24, found '25'"},
        {"at_ms 5 temperature 0 = 70", "found '0'"},
        {"at_ms 5 temperature = hot", "'at_ms ... temperature' must be a whole number from -1000000 to 1000000, found 'hot'"},
        {"at_ms 5 pressure = 3", "found 'pressure'"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.line);
        // The bad line is line 3; fail_request = 1 before it must not apply.
        const process_result r = run(std::string("# a board\nfail_request = 1\n") + c.line + "\n",
                                     {"open", "write", "0x30", "1"});
        EXPECT_EQ(r.exit, 0);
        EXPECT_NE(r.err.find("board.ini: line 3: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("using the default settings"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "open -> 1 failure=0 error=0 slot=open\nwrite -> 1 failure=0 error=0 slot=open\n");
    }
    // The board's return must come after it vanished; the error names the return's line.
    const process_result r = run("vanish_after_ms = 50\n\nreturn_after_ms = 50\n", {"open"});
    EXPECT_NE(r.err.find("line 3: 'return_after_ms' must be later than 'vanish_after_ms'"), std::string::npos) << r.err;
    // An 'at_ms' line with nothing to change is no 'name = value' line.
    const process_result bare = run("at_ms 5\n", {"open"});
    EXPECT_NE(bare.err.find("line 1: expected 'name = value', found 'at_ms 5'"), std::string::npos) << bare.err;
}

// A '#' begins a comment at the start of a line (after blanks) or after a blank or tab; elsewhere
// it is part of the value. A trace path with one is taken whole, and a number with one glued to it
// is refused with its line, never cut short.
TEST_F(SimFaultTest, AHashBeginsACommentOnlyAfterABlank) {
    const fs::path named = dir / "run#2.txt";
    std::ofstream(dir / "named.ini") << "clock = virtual\ntrace = " + named.string() + "   # the second run\n";
    const process_result traced = boardtest::run_program(
        FAULT_HOST_PATH, {"open", "close"},
        {{"BOARDLINK_SIM_SETTINGS", (dir / "named.ini").string()}, {"BOARDLINK_TRACE", ""}});
    EXPECT_EQ(traced.exit, 0);
    EXPECT_EQ(traced.err, "");
    EXPECT_NE(boardtest::read_file(named.string()).find("\tcall\tclose_usb_board\t"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "run"));

    struct comment_case {
        const char* text;
        const char* read;   // fault_host's line for a read of register 0x0B (the sensors; 1 by default)
        const char* error;  // the message, or "" for none
    };
    const std::vector<comment_case> cases = {
        {"sensors = 0x81 # ink state\n", "read value=129", ""},
        {"sensors = 0x81\t# ink state\n", "read value=129", ""},
        {"# sensors = 0x03\nsensors = 0x81\n", "read value=129", ""},
        {"  \t# indented\nsensors = 0x81 #\n", "read value=129", ""},
        {"sensors = 0x81#3\n", "read value=1",
         "board.ini: line 1: 'sensors' must be a byte (0 to 255 or 0x00 to 0xFF), found '0x81#3'\n"},
        {"sensors# = 0x81\n", "read value=1", "board.ini: line 1: unknown setting 'sensors#'\n"},
    };
    for (const comment_case& c : cases) {
        SCOPED_TRACE(c.text);
        const process_result r = run(c.text, {"open", "read", "0x0B"});
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(lines_of(r.out).back(), std::string(c.read) + " -> 1 failure=0 error=0 slot=open");
        if (*c.error == '\0') {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err, "boardlink simulator: " + (dir / c.error).string() +
                                 "boardlink simulator: using the default settings\n");
        }
    }
}

// ---- Host checks ---------------------------------------------------------------------------------

struct check_case {
    const char* kind;
    const char* settings;  // added to check_host = yes and the virtual clock
    std::vector<std::string> steps;
    const char* said;      // what the check's line says
};

TEST_F(SimFaultTest, EachHostCheckFiresOnceOnStderrAndInTheTrace) {
    const std::vector<check_case> cases = {
        {"speed", "", {"open", "move", "300", "100", "move", "300", "100", "stop", "close"},
         "host check: cpu_usb_motor_move: speed 300 is outside 0 to 255: the board receives its low 8 bits"},
        {"image length", "", {"open", "length", "20000", "length", "13108", "close"},
         "host check: cpu_usb_set_pic_length: length 20000 is outside 0 to 13107: the length block holds the low 16 "
         "bits of the length x 1 to 5, which wrap"},
        {"8-bit value", "", {"open", "write", "0x30", "300", "write", "0x30", "-1", "close"},
         "host check: cpu_usb_write_register: value 300 is outside 0 to 255: the board receives its low 8 bits"},
        {"register number", "", {"open", "test_read", "0x12345", "test_read", "0x12345", "close"},
         "host check: cpu_usb_test_read_register: reg 74565 is outside 0 to 65535: the request carries the low 16 "
         "bits of the register number"},
        {"copy", "buffer_bytes = 4096\n", {"open", "copy", "8192", "copy", "5000", "close"},
         "host check: cpu_usb_copy_buf_to_board: a copy of 8192 bytes is larger than the shared buffer's 4096 bytes"},
        {"DMA before the FIFO", "", {"open", "dma_begin", "dma_end", "dma_begin", "dma_end", "close"},
         "host check: cpu_usb_board_dma_begin: DMA begun before the FIFO reported prepared"},
        {"a pass without DMA end",
         "",
         {"open", "reset_fifo", "fifo", "dma_begin", "close", "open", "reset_fifo", "fifo", "dma_begin", "close"},
         "host check: close_usb_board: a print pass was left without its DMA end"},
        {"motors", "", {"open", "move", "100", "100000", "close", "open", "move", "100", "100000", "close"},
         "host check: close_usb_board: the board was closed with its motors moving"},
        // 1000 identical reads in under a second of real time are a loop with no pause: 25000 reads
        // make 25 such runs, and one quick run is enough, however loaded the machine.
        {"polling", "", {"open", "move", "100", "1000000", "repeat", "25000", "moving", "stop", "close"},
         "host check: cpu_usb_adjust_motor_move: 1000 identical reads of register 0x03 in"},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.kind);
        const process_result r = run(std::string("check_host = yes\nclock = virtual\n") + c.settings, c.steps);
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(occurrences(r.err, c.said), 1u) << r.err;
        // One check line in all: no other kind fired.
        EXPECT_EQ(occurrences(r.err, "host check: "), 1u) << r.err;
        EXPECT_EQ(occurrences(r.err, "host checks on"), 1u) << r.err;
        const std::string text = trace();
        EXPECT_EQ(occurrences(text, std::string("\n# boardlink simulator: ") + c.said), 1u) << text;
    }
}

// What is no mistake stays unsaid: a correct print pass with the library's own FIFO wait (many
// identical reads with no pause, by design), a move waited out with the library's pause, a move
// polled with the host's own sleeps (1000 polls, 2 ms apart), values in range; and with
// check_host off nothing is said at all.
TEST_F(SimFaultTest, HostChecksStayQuietForACorrectHostAndWhenOff) {
    const std::vector<std::string> steps = {"open", "length", "13107", "write", "0x30", "255", "reset_fifo", "fifo",
                                            "copy", "4096", "dma_begin", "dma_end", "move", "255", "100", "ink_reset",
                                            "moving", "move", "1", "100000", "poll_sleeping", "1000", "2", "stop",
                                            "close"};
    const process_result on = run("check_host = yes\nclock = virtual\nfifo_prepare_ms = 3000\n", steps);
    EXPECT_EQ(on.exit, 0);
    EXPECT_EQ(on.err, "boardlink simulator: host checks on: each kind of mistake is said once, here and in the trace\n");
    EXPECT_EQ(occurrences(on.out, "-> 1 failure=0"), 14u) << on.out;
    EXPECT_NE(on.out.find("moving -> 0 failure=0"), std::string::npos) << on.out;

    const process_result off = run("clock = virtual\n", {"open", "move", "300", "100", "close"});
    EXPECT_EQ(off.err, "");
    EXPECT_EQ(trace().find("host check"), std::string::npos);
}

// The process of a trace's first load line.
std::string loading_process(const std::string& trace) {
    for (const std::string& line : lines_of(trace)) {
        const std::size_t load = line.find("\tload\t");
        if (load == std::string::npos || line[0] == '#') continue;
        const std::size_t from = line.find('\t') + 1;
        return line.substr(from, line.find('/', from) - from);
    }
    return "(no load line)";
}

// A mistake is said as soon as the request that made it has left the request lock, before the
// export returns: a program that ends at once after it, without unloading the library, has it on
// stderr and in the trace all the same. The checks' lines in the trace name the process they run
// in: they begin with the banner and, when the library is unloaded, end with the checks' end,
// which a program that never unloads it has not.
TEST_F(SimFaultTest, AMistakeIsSaidWhenFoundAndTheChecksEndOnlyWhenTheLibraryIsUnloaded) {
    struct ending {
        const char* name;
        std::vector<std::string> steps;  // after the mistake
        int exit;
        bool unloaded;
    };
    const std::vector<ending> endings = {
        {"exit", {}, 0, true},
        {"_exit", {"_exit", "3"}, 3, false},
        {"a crash", {"crash"}, 128 + SIGSEGV, false},
    };
    const std::string said = "host check: cpu_usb_write_register: value 511 is outside 0 to 255";
    for (const ending& e : endings) {
        SCOPED_TRACE(e.name);
        std::vector<std::string> steps = {"open", "write", "0x30", "0x1FF"};
        steps.insert(steps.end(), e.steps.begin(), e.steps.end());
        const process_result r = run("check_host = yes\nclock = virtual\n", steps);
        EXPECT_EQ(r.exit, e.exit) << r.err;
        EXPECT_EQ(occurrences(r.err, said), 1u) << r.err;
        const std::string text = trace();
        EXPECT_EQ(occurrences(text, "\n# boardlink simulator: " + said), 1u) << text;
        const std::string process = loading_process(text);
        EXPECT_EQ(occurrences(text, "\n# boardlink simulator: host checks on in process " + process + ": "), 1u)
            << text;
        const std::string end = "# boardlink simulator: host checks end in process " + process + ": ";
        const std::vector<std::string> lines = lines_of(text);
        if (e.unloaded) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().rfind(end, 0), 0u) << text;
            EXPECT_EQ(occurrences(text, "host checks end"), 1u) << text;
        } else {
            EXPECT_EQ(occurrences(text, "host checks end"), 0u) << text;
        }
    }
}

// When the trace file cannot take more (a full disk), the checks go on, on stderr, and the trace,
// which lost lines, never gets the checks' end. The host's 200 distinct writes outgrow the file
// by far; then it makes a mistake and ends as it should.
TEST_F(SimFaultTest, HostChecksGoOnOnStderrWhenTheTraceCannotBeWritten) {
    std::vector<std::string> steps = {"open"};
    for (int value = 0; value < 200; ++value) steps.insert(steps.end(), {"write", "0x30", std::to_string(value)});
    steps.insert(steps.end(), {"write", "0x30", "0x1FF", "close"});
    const process_result r = run_with_full_disk("check_host = yes\nclock = virtual\n", steps);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.err.find("boardlink: cannot write the trace file '" + trace_path() + "'"), std::string::npos) << r.err;
    EXPECT_EQ(occurrences(r.err, "host check: cpu_usb_write_register: value 511 is outside 0 to 255"), 1u) << r.err;
    const std::string text = trace();
    EXPECT_LE(text.size(), 2048u);
    EXPECT_EQ(text.find("value 511"), std::string::npos) << text;
    EXPECT_EQ(text.find("host checks end"), std::string::npos) << text;
}

// BOARDLINK_SIM_CHECK_HOST sets the checks as a last line of the setting file would (boardctl check
// turns them on so): over the file's own check_host line, never over the defaults that a file with
// a mistake left; a value other than yes or no is a mistake of the settings.
TEST_F(SimFaultTest, TheCheckHostVariableActsAsALastLineOfTheSettingFile) {
    const std::string prefix = "boardlink simulator: ";
    const std::string file = (dir / "board.ini").string();
    struct variable_case {
        const char* settings;
        const char* value;
        std::string err;
    };
    const std::vector<variable_case> cases = {
        {"check_host = no\n", "yes",
         prefix + "host checks on: each kind of mistake is said once, here and in the trace\n" + prefix +
             "host check: cpu_usb_write_register: value 256 is outside 0 to 255: the board receives its low 8 bits\n"},
        {"check_host = yes\n", "no", ""},
        {"check_host = yes\nbogus = 1\n", "yes",
         prefix + file + ": line 2: unknown setting 'bogus'\n" + prefix + "using the default settings\n"},
        {"check_host = yes\n", "maybe",
         prefix + "BOARDLINK_SIM_CHECK_HOST must be 'yes' or 'no', found 'maybe'\n" + prefix +
             "using the default settings\n"},
    };
    for (const variable_case& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + " + " + c.value);
        std::ofstream(file) << c.settings;
        const process_result r =
            boardtest::run_program(FAULT_HOST_PATH, {"open", "write", "0x30", "256", "close"},
                                   {{"BOARDLINK_SIM_SETTINGS", file}, {"BOARDLINK_SIM_CHECK_HOST", c.value}});
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(r.err, c.err);
    }
}

// With no trace file named, the checks still know the export: the trace runs to the null device.
TEST_F(SimFaultTest, HostChecksNameTheExportWithoutATraceFile) {
    const fs::path file = dir / "board.ini";
    std::ofstream(file) << "check_host = yes\nclock = virtual\n";
    const process_result r = boardtest::run_program(FAULT_HOST_PATH, {"open", "write", "0x30", "256", "close"},
                                                    {{"BOARDLINK_SIM_SETTINGS", file.string()}, {"BOARDLINK_TRACE", ""}});
    EXPECT_EQ(r.exit, 0);
    EXPECT_NE(r.err.find("host check: cpu_usb_write_register: value 256 is outside 0 to 255"), std::string::npos)
        << r.err;
}

}  // namespace
