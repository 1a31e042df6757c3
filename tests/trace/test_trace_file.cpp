// The trace as a host meets it: the simulator library loaded by a host program (trace_host), with
// BOARDLINK_TRACE in its environment. Lines stay whole and grouped when threads and processes
// share one file; a file that cannot be opened or written is reported once and the host's calls
// go on; a FIFO is refused without waiting for a reader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "test_folder.h"
#include "trace_format.h"

namespace fs = std::filesystem;

namespace {

class TraceFileTest : public ::testing::Test {
protected:
    boardtest::process_result host(const std::vector<std::string>& args, const std::string& trace) {
        return boardtest::run_program(TRACE_HOST_PATH, args, environment(trace));
    }
    static std::map<std::string, std::string> environment(const std::string& trace) {
        return {{"BOARDLINK_TRACE", trace}, {"BOARDLINK_SIM_SETTINGS", ""}};
    }

    std::vector<std::string> lines(const fs::path& path) {
        std::istringstream text(boardtest::read_file(path.string()));
        std::vector<std::string> result;
        for (std::string line; std::getline(text, line);)
            if (!line.empty() && line[0] != '#') result.push_back(line);
        return result;
    }

    boardtest::test_folder folder;  // the test's own, removed when it passes
    fs::path dir = folder.path();
};

// Every line is whole, and each call line is followed by the driver lines of its own thread.
void expect_whole_and_grouped(const std::vector<std::string>& lines, std::size_t& calls) {
    std::string current_thread;
    bool in_call = false;
    for (const std::string& line : lines) {
        ASSERT_TRUE(std::regex_match(line, boardtest::trace_line_grammar())) << "not a whole line: " << line;
        const boardtest::trace_line parts = boardtest::split_trace_line(line);
        if (parts.kind == "call") {
            ++calls;
            current_thread = parts.thread;
            in_call = true;
        } else if (parts.kind == "driver") {
            ASSERT_TRUE(in_call) << line;
            EXPECT_EQ(parts.thread, current_thread) << "a driver line under another thread's call: " << line;
        } else {
            in_call = false;
        }
    }
}

TEST_F(TraceFileTest, ThreadsOfTwoProcessesAppendWholeLinesToOneFile) {
    const fs::path trace = dir / "trace.txt";
    boardtest::running_program first(TRACE_HOST_PATH, {"threads", "4", "150"}, environment(trace.string()));
    boardtest::running_program second(TRACE_HOST_PATH, {"threads", "4", "150"}, environment(trace.string()));
    const boardtest::process_result a = first.finish(), b = second.finish();
    ASSERT_EQ(a.exit, 0) << a.err;
    ASSERT_EQ(b.exit, 0) << b.err;
    EXPECT_EQ(a.out, "ok 1802\n");
    EXPECT_EQ(b.out, "ok 1802\n");

    const auto all = lines(trace);
    std::size_t calls = 0;
    expect_whole_and_grouped(all, calls);
    EXPECT_EQ(calls, 2u * 1802u);
    std::set<std::string> processes;
    for (const auto& line : all) {
        const std::string thread = boardtest::split_trace_line(line).thread;
        processes.insert(thread.substr(0, thread.find('/')));
    }
    EXPECT_EQ(processes.size(), 2u);
    // The header is written once, by whichever process found the file empty.
    const std::string text = boardtest::read_file(trace.string());
    EXPECT_EQ(text.rfind("# boardlink trace 2", 0), 0u);
}

TEST_F(TraceFileTest, AFileThatCannotBeOpenedIsReportedOnceAndTheHostGoesOn) {
    const std::string path = (dir / "no-such-folder" / "trace.txt").string();
    const boardtest::process_result r = host({"session"}, path);
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "ok 209\n");
    EXPECT_EQ(r.err, "boardlink: cannot open the trace file '" + path +
                         "': No such file or directory; the library goes on without a trace\n");
}

TEST_F(TraceFileTest, AFifoIsRefusedWithoutWaitingForAReader) {
    const fs::path fifo = dir / "trace.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const boardtest::process_result r = boardtest::run_program(TRACE_HOST_PATH, {"session"}, environment(fifo.string()), 30);
    EXPECT_FALSE(r.timed_out) << "the host hung on the FIFO";
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "ok 209\n");
    EXPECT_NE(r.err.find("cannot open the trace file '" + fifo.string() + "': not a regular file"), std::string::npos)
        << r.err;
}

TEST_F(TraceFileTest, AWriteErrorIsReportedOnceAndTracingStops) {
    const boardtest::process_result r = host({"session"}, "/dev/full");
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "ok 209\n");
    EXPECT_EQ(r.err, "boardlink: cannot write the trace file '/dev/full': No space left on device; the library goes "
                     "on without a trace\n");
}

TEST_F(TraceFileTest, ASessionIsTracedCallByCall) {
    const fs::path trace = dir / "trace.txt";
    const boardtest::process_result r = host({"session"}, trace.string());
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto all = lines(trace);
    std::size_t calls = 0;
    expect_whole_and_grouped(all, calls);
    EXPECT_EQ(calls, 209u);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(boardtest::split_trace_line(all.front()).kind, "load");
    EXPECT_NE(all.front().find("\tload\tboardlink 1."), std::string::npos);
    EXPECT_NE(all.front().find(" simulator"), std::string::npos);
}

// A full disk can cut a line off in the middle. The next session starts on a fresh line, so its
// own lines are whole, and only the cut line is left for readers to skip.
TEST_F(TraceFileTest, ASessionAfterACutLineStartsOnAFreshLine) {
    const fs::path trace = dir / "trace.txt";
    const std::string cut = "2026-12-15T07:52:03.096015Z\t31702/31702\tcall\tcpu_usb_write_reg";
    {
        std::ofstream file(trace, std::ios::binary);
        file << "# boardlink trace 1: time, process/thread, then\n" << cut;
    }
    const boardtest::process_result r = host({"session"}, trace.string());
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto all = lines(trace);
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0], cut);
    EXPECT_EQ(boardtest::split_trace_line(all[1]).kind, "load");
    std::size_t calls = 0;
    expect_whole_and_grouped(std::vector<std::string>(all.begin() + 1, all.end()), calls);
    EXPECT_EQ(calls, 209u);
    // A file that ends its last line gets no empty line.
    const boardtest::process_result again = host({"session"}, trace.string());
    ASSERT_EQ(again.exit, 0) << again.err;
    EXPECT_EQ(boardtest::read_file(trace.string()).find("\n\n"), std::string::npos);
}

// A path is as long as the system takes: a trace and a setting file at a path of 1100 bytes work;
// a path longer than the system takes is refused with one whole line that says why.
TEST_F(TraceFileTest, LongPathsWorkAndTooLongOnesAreRefusedWhole) {
    fs::path deep = dir;
    while (deep.string().size() < 1100) deep /= std::string(200, 'd');
    fs::create_directories(deep);
    const fs::path trace = deep / "trace.txt";
    ASSERT_GT(trace.string().size(), 1024u);
    const boardtest::process_result r = host({"session"}, trace.string());
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::size_t calls = 0;
    expect_whole_and_grouped(lines(trace), calls);
    EXPECT_EQ(calls, 209u);

    // A setting file there is read: this one says there is no board.
    const fs::path settings = deep / "absent.ini";
    std::ofstream(settings) << "present = no\n";
    auto env = environment("");
    env["BOARDLINK_SIM_SETTINGS"] = settings.string();
    const boardtest::process_result absent = boardtest::run_program(TRACE_HOST_PATH, {"session"}, env);
    EXPECT_EQ(absent.exit, 1) << "the board of the setting file has no board: " << absent.out << absent.err;
    EXPECT_EQ(absent.err, "");

    const std::string too_long = "/" + std::string(PATH_MAX + 10, 'x');
    const boardtest::process_result refused = host({"session"}, too_long);
    EXPECT_EQ(refused.exit, 0);
    EXPECT_EQ(refused.out, "ok 209\n");
    EXPECT_EQ(refused.err, "boardlink: the trace path in BOARDLINK_TRACE is " + std::to_string(too_long.size()) +
                               " bytes long; this system's file calls take at most " + std::to_string(PATH_MAX - 1) +
                               "; the library goes on without a trace\n");
    env["BOARDLINK_SIM_SETTINGS"] = too_long;
    const boardtest::process_result defaults = boardtest::run_program(TRACE_HOST_PATH, {"session"}, env);
    EXPECT_EQ(defaults.exit, 0);
    EXPECT_EQ(defaults.err, "boardlink simulator: the settings path in BOARDLINK_SIM_SETTINGS is " +
                                std::to_string(too_long.size()) + " bytes long; this system's file calls take at most " +
                                std::to_string(PATH_MAX - 1) + "\nboardlink simulator: using the default settings\n");
}

// A host that loads and unloads the library again and again (to switch boards, say) is left with
// no descriptor of the trace's file, and no more descriptors than after the first cycle.
TEST_F(TraceFileTest, UnloadingTheLibraryClosesItsTraceFile) {
    const fs::path trace = dir / "trace.txt";
    const boardtest::process_result r =
        boardtest::run_program(RELOAD_HOST_PATH, {"cycles", "50"}, environment(trace.string()));
    ASSERT_EQ(r.exit, 0) << r.err;
    int first = 0, last = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "fds %d %d", &first, &last), 2) << r.out;
    EXPECT_EQ(last, first);
    EXPECT_EQ(lines(trace).size(), 51u * 4u);  // a load line and three calls a cycle
}

// A host that polls and then frees the library: the unload ends the run, so its repeat line is in
// the file with every poll counted.
TEST_F(TraceFileTest, UnloadingTheLibraryWritesTheRunsItCounts) {
    const fs::path trace = dir / "trace.txt";
    const boardtest::process_result r = boardtest::run_program(RELOAD_HOST_PATH, {"polls", "500"}, environment(trace.string()));
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string text = boardtest::read_file(trace.string());
    EXPECT_EQ(boardtest::lines_of_kind(text, "call").size(), 2u) << text;
    long repeated = 0;
    for (const std::string& rest : boardtest::lines_of_kind(text, "repeat")) repeated += std::stol(rest);
    EXPECT_EQ(repeated, 499) << text;
}

// Every call a trace counts, by the process/thread that made it: its call lines and the counts of
// its repeat lines.
std::map<std::string, long> calls_by_thread(const std::string& text) {
    std::map<std::string, long> calls;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        const boardtest::trace_line parts = boardtest::split_trace_line(line);
        if (parts.kind == "call") ++calls[parts.thread];
        if (parts.kind == "repeat") calls[parts.thread] += std::stol(parts.rest);
    }
    return calls;
}

// A host thread that polls and then ends: the calls it folded are written as it ends, not when the
// library is unloaded, so a host that then ends without unloading it (_exit here, as a kill would)
// keeps every poll in the trace.
TEST_F(TraceFileTest, AThreadThatEndsHasTheCallsItFoldedWritten) {
    const fs::path trace = dir / "trace.txt";
    const boardtest::process_result r = host({"thread-polls", "500"}, trace.string());
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string text = boardtest::read_file(trace.string());
    std::vector<long> counts;  // the main thread's open, the poller's polls
    for (const auto& [thread, count] : calls_by_thread(text)) counts.push_back(count);
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (std::vector<long>{1, 500})) << text;
}

// A host whose threads poll without end forks children, one at a time, that make traced calls of
// their own and exit. Whatever the parent's threads held at a fork (the request lock, the board's
// state lock, the trace's run entries and buffers) is free in the child: every child ends, and its
// calls are in the trace, counted in its own process. The board's clock is virtual, so the polls
// never pause.
TEST_F(TraceFileTest, ChildrenForkedBesidePollingThreadsEndWithTheirCallsTraced) {
    constexpr int kChildren = 100;
    const fs::path trace = dir / "trace.txt";
    const fs::path settings = dir / "board.ini";
    std::ofstream(settings) << "clock = virtual\n";
    auto env = environment(trace.string());
    env["BOARDLINK_SIM_SETTINGS"] = settings.string();
    const boardtest::process_result r =
        boardtest::run_program(TRACE_HOST_PATH, {"fork-children", "8", std::to_string(kChildren)}, env, 900);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "ended " + std::to_string(kChildren) + "\n");
    const std::string text = boardtest::read_file(trace.string());
    const auto process_of = [](const std::string& thread) { return thread.substr(0, thread.find('/')); };
    std::string parent;  // the process of the one load line
    for (const std::string& line : lines(trace)) {
        const boardtest::trace_line parts = boardtest::split_trace_line(line);
        if (parts.kind != "load") continue;
        ASSERT_TRUE(parent.empty()) << "a second load line: " << line;
        parent = process_of(parts.thread);
    }
    std::map<std::string, long> by_child;
    for (const auto& [thread, count] : calls_by_thread(text))
        if (process_of(thread) != parent) by_child[process_of(thread)] += count;
    EXPECT_EQ(by_child.size(), static_cast<std::size_t>(kChildren));
    for (const auto& [process, count] : by_child) EXPECT_EQ(count, 21) << "process " << process;
}

// The simulator reads its setting file when the host first reaches the board, not while it is
// being loaded (under the loader's lock): its messages come after the load.
TEST_F(TraceFileTest, TheSimulatorReadsItsSettingsAtFirstUse) {
    const fs::path settings = dir / "bad.ini";
    std::ofstream(settings) << "clock = sometimes\n";
    auto env = environment("");
    env["BOARDLINK_SIM_SETTINGS"] = settings.string();
    const boardtest::process_result r = boardtest::run_program(RELOAD_HOST_PATH, {"first-use"}, env);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "opened\n");
    EXPECT_EQ(r.err, "loaded\nboardlink simulator: " + settings.string() +
                         ": line 1: 'clock' must be 'real' or 'virtual', found 'sometimes'\n"
                         "boardlink simulator: using the default settings\n");
}

}  // namespace
