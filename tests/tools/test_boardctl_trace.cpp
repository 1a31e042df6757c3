// boardctl trace end to end: the built program run on files, FIFOs and the simulator's traces, as
// a service engineer runs it. Checks that what it reads is written out as it is read, that it
// stops between records when interrupted (and a write into a FIFO cut short by the signal is no
// file error), that output it cannot write stops it, that a file over the limit is refused before
// it is read, that it refuses arguments it would ignore and a capture that would take the place of
// its input, and that a line torn by a full disk between two runs is skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.h"
#include "test_folder.h"
#include "tracekit.h"

namespace {

namespace fs = std::filesystem;
using boardtest::process_result;

const std::string kTime = "2026-12-15T06:36:32.956373Z";

std::string line(const std::string& body, const std::string& thread = "7/7") {
    return kTime + "\t" + thread + "\t" + body + "\n";
}

// `count` moves: a call line and its two driver lines each.
std::string moves(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += line("call\tcpu_usb_motor_move\t0x1000, 1, 100, 3000, 1\t1\t0x1000") +
                line("driver\t222059\tB8\t0000\tW\t7\t0B CE 00 00 00 2F 00\tok") + line("driver\t222059\tB8\t0002\tW\t1\t90\tok");
    return text;
}

// The writing end of a FIFO, opened once the program opened its reading end.
class fifo_writer {
public:
    explicit fifo_writer(const std::string& path) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (fd_ >= 0) ::fcntl(fd_, F_SETFL, 0);  // blocking from here
    }
    ~fifo_writer() { close(); }
    bool opened() const { return fd_ >= 0; }
    bool write(const std::string& text) {
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t wrote = ::write(fd_, text.data() + at, text.size() - at);
            if (wrote <= 0) return false;
            at += static_cast<std::size_t>(wrote);
        }
        return true;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The reading end of a FIFO. It never waits to open; a read waits (at most a minute) for the
// program to open the writing end and write.
class fifo_reader {
public:
    explicit fifo_reader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK)) {}
    ~fifo_reader() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Up to `count` bytes, or until the writer that wrote closes its end (then to its end).
    std::string read(std::size_t count = SIZE_MAX) {
        std::string out;
        char chunk[65536];
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (out.size() < count && std::chrono::steady_clock::now() < give_up) {
            const ssize_t got = ::read(fd_, chunk, std::min(sizeof chunk, count - out.size()));
            if (got > 0) out.append(chunk, static_cast<std::size_t>(got));
            else if (got == 0 && !out.empty()) break;  // the writer closed it
            else std::this_thread::sleep_for(std::chrono::milliseconds(2));  // no writer yet, or nothing yet
        }
        return out;
    }

private:
    int fd_ = -1;
};

class BoardctlTraceEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }  // a FIFO whose reader has gone

    void SetUp() override { std::ofstream(dir / "board.ini", std::ios::binary) << "clock = virtual\n"; }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    std::string file(const std::string& name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
        return path(name);
    }

    std::string fifo(const std::string& name) {
        EXPECT_EQ(::mkfifo(path(name).c_str(), 0600), 0);
        return path(name);
    }

    std::map<std::string, std::string> environment() const {
        return {{"BOARDLINK_SIM_SETTINGS", path("board.ini")}, {"BOARDLINK_TRACE", path("trace.txt")}};
    }

    process_result run(const std::vector<std::string>& args) {
        return boardtest::run_program(BOARDCTL_PATH, args, environment());
    }

    // boardctl with its standard output sent to `out` (a file, /dev/full) and, when `kilobytes`
    // is given, its address space limited to that: a large allocation fails there as it would on
    // a machine with that little memory.
    std::vector<std::string> shell(const std::vector<std::string>& args, const std::string& out, unsigned kilobytes = 0) {
        std::string script = "exec \"$0\" \"$@\"";
        if (!out.empty()) script += " >'" + out + "'";
        if (kilobytes != 0) script = "ulimit -v " + std::to_string(kilobytes) + " && " + script;
        std::vector<std::string> words = {"-c", script, BOARDCTL_PATH};
        words.insert(words.end(), args.begin(), args.end());
        return words;
    }

    std::unique_ptr<boardtest::running_program> start(const std::vector<std::string>& args, const std::string& out = {}) {
        return std::make_unique<boardtest::running_program>("/bin/sh", shell(args, out), environment());
    }

    // Waits until the file holds `text`; false after a minute.
    static bool wait_for(const std::string& file, const std::string& text) {
        return boardtest::wait_until([&] { return boardtest::read_file(file).find(text) != std::string::npos; });
    }

    boardtest::test_folder folder;  // the test's own, removed when it passes
    fs::path dir = folder.path();
};

// Each form of output is written as the file is read: the first records are out while the writer
// of the FIFO still holds it open.
TEST_F(BoardctlTraceEndToEnd, WhatIsReadIsWrittenOutBeforeTheFileEnds) {
    const std::string input = moves(1000);
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        const std::string in = fifo(json ? "in-json" : "in-text");
        const std::string out = path(json ? "out.json" : "out.txt");
        std::vector<std::string> args = {"trace", in};
        if (json) args.insert(args.begin(), "--json");
        auto program = start(args, out);
        fifo_writer writer(in);
        ASSERT_TRUE(writer.opened());
        ASSERT_TRUE(writer.write(input));
        EXPECT_TRUE(wait_for(out, "horizontal move := 11 units")) << "nothing was written while the file was open";
        writer.close();
        const process_result r = program->finish();
        EXPECT_EQ(r.exit, 0) << r.err;
        const std::string written = boardtest::read_file(out);
        if (json) {
            const nlohmann::json j = nlohmann::json::parse(written, nullptr, false);
            ASSERT_FALSE(j.is_discarded()) << written.substr(written.size() - 200);
            EXPECT_EQ(j["counts"]["calls"], 1000);
            EXPECT_EQ(j["stopped"], nullptr);
        } else {
            EXPECT_NE(written.find("\ntrace: 0 loads, 1000 calls, 2000 request lines (2000 requests)\n"), std::string::npos);
        }
    }

    // The capture into a FIFO that Wireshark reads: its first blocks come while the trace is open.
    // (Less input than a pipe holds, so that writing it never waits for the capture to be read.)
    const std::string in = fifo("in-pcap"), capture = fifo("capture");
    auto program = start({"trace", in, "--pcap", capture}, path("out.txt"));
    fifo_writer writer(in);
    ASSERT_TRUE(writer.opened());
    fifo_reader wireshark(capture);
    ASSERT_TRUE(writer.write(moves(300)));
    const std::string first = wireshark.read(4096);
    ASSERT_EQ(first.size(), 4096u) << "the capture did not come while the trace was open";
    writer.close();
    const std::string rest = wireshark.read();
    const process_result r = program->finish();
    EXPECT_EQ(r.exit, 0) << r.err;
    const tracekit::read_result back = tracekit::read_capture(first + rest);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.value.requests.size(), 600u);
}

// A read that stops at an error still leaves one JSON object, saying why; and --pcap leaves the
// file it would have replaced as it was, with nothing of its own beside it.
TEST_F(BoardctlTraceEndToEnd, AnErrorPartWayLeavesWholeJsonAndNoCapture) {
    const std::string bad = file("bad.txt", moves(3) + "hello\n" + moves(1));
    const process_result r = run({"--json", "trace", bad});
    EXPECT_EQ(r.exit, 4);
    EXPECT_NE(r.err.find("bad.txt:10: expected '<time> <process/thread> <kind> ...', found 'hello'"), std::string::npos)
        << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    EXPECT_EQ(j["events"].size(), 3u);
    EXPECT_EQ(j["stopped"]["reason"], "error");

    const std::string capture = file("old.pcapng", "what was there");
    const process_result p = run({"trace", bad, "--pcap", capture});
    EXPECT_EQ(p.exit, 4);
    EXPECT_EQ(boardtest::read_file(capture), "what was there");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != "trace.txt") left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"bad.txt", "board.ini", "old.pcapng"}));
}

TEST_F(BoardctlTraceEndToEnd, ArgumentsItWouldIgnoreOrACaptureOverItsInputAreRefused) {
    const std::string session = file("s.txt", moves(2));
    fs::create_symlink(session, dir / "link.txt");
    fs::create_hard_link(session, dir / "hard.txt");
    const std::string out = path("out.pcapng");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"trace", session, "--pcap", session}, "--pcap '" + session + "' is the file read"},
        {{"trace", session, "--pcap", (dir / "." / "s.txt").string()}, "is the file read"},
        {{"trace", session, "--pcap", path("link.txt")}, "is the file read"},
        {{"trace", path("link.txt"), "--pcap", path("hard.txt")}, "is the file read"},
        {{"trace", session, "--pcap", ""}, "--pcap needs a file name"},
        {{"trace", "diff", session, session, session}, "trace diff compares two files; '" + session + "' is one more"},
        {{"trace", session, "diff", session, session}, "is one more"},
        {{"trace", "diff", session, session, "--pcap", out}, "--pcap does not go with trace diff"},
        {{"trace", session, "--summary", "--pcap", out}, "--summary does not go with --pcap"},
        {{"trace", "diff", session, session, "--summary"}, "--summary does not go with trace diff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const process_result r = run(c.args);
        EXPECT_EQ(r.exit, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(boardtest::read_file(session), moves(2));
        EXPECT_FALSE(fs::exists(out));
    }
}

// A file over the limit is refused by its size, before any of it is read: in the memory of a
// small machine, and at once. /dev/zero is no trace or capture by its first bytes.
TEST_F(BoardctlTraceEndToEnd, AFileOverTheLimitIsRefusedBeforeItIsRead) {
    const std::string big = file("big.txt", moves(1));
    fs::resize_file(big, tracekit::kMostFileBytes + 1);  // sparse: no disk taken
    process_result r = boardtest::run_program("/bin/sh", shell({"trace", big}, {}, 65536), environment());
    EXPECT_EQ(r.exit, 4) << r.err;
    EXPECT_NE(r.err.find("'" + big + "' is larger than 1073741824 bytes, the most read"), std::string::npos) << r.err;
    r = boardtest::run_program("/bin/sh", shell({"trace", "/dev/zero"}, {}, 65536), environment());
    EXPECT_EQ(r.exit, 4) << r.err;
    EXPECT_NE(r.err.find("neither a boardlink trace nor a pcap or pcapng capture (it begins 00 00 00 00)"),
              std::string::npos)
        << r.err;
}

// A repeat line's count says up front how many transfers the calls it makes again take: a capture
// past a limit is refused before any of it is written (boardctl runs with files limited to 2 MiB,
// ulimit -f counting 512-byte blocks, which the capture of a few thousand of these calls passes),
// and nothing of it is left. Calls made again
// with no request on the bus (DMA end) take no time at all, whatever their count.
TEST_F(BoardctlTraceEndToEnd, ACaptureOfRepeatLinesTooLargeIsRefusedBeforeItIsWritten) {
    std::string block = "5A";
    for (int i = 1; i < 512; ++i) block += " 5A";
    const std::string header = "# boardlink trace 2: time, process/thread, then\n" + line("load\tboardlink 1.1.0 simulator");
    const struct {
        const char* what;
        std::string trace;
        int exit;
        std::string message;  // on stderr
    } cases[] = {
        {"a poll made again 4294967295 times",
         header + line("call\tcpu_usb_adjust_motor_move\t0x1000\t1\t0x1000\t10us") +
             line("driver\t222059\tB8\t0003\tR\t1\t0A\tok") + line("repeat\t4294967295\t" + kTime + "\t10us"),
         4, "control transfers, more than the 10000000 one capture may hold\n"},
        {"a long write made again 3000000 times",
         header + line("call\tcpu_usb_test_write_register\t0x1000, 261, 512, 0x5000\t1\t0x1000\t10us") +
             line("driver\t222059\tB9\t0105\tW\t512\t" + block + "\tok") + line("repeat\t3000000\t" + kTime + "\t10us"),
         4, "': the session's 3000001 control transfers take more than 1073741824 bytes, the most one capture may take\n"},
        {"a DMA end made again 4294967295 times",
         header + line("call\tcpu_usb_board_dma_end\t0x1000\t1\t0x1000\t3us") +
             line("driver\t222090\t-\t-\t-\t0\t-\tok") + line("repeat\t4294967295\t" + kTime + "\t10us"),
         0, "4294967296 driver calls that do not go over the bus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string trace = file("repeats.txt", c.trace);
        const std::string capture = path("out.pcapng");
        const process_result r = boardtest::run_program(
            "/bin/sh", {"-c", "ulimit -f 4096 && exec \"$0\" \"$@\"", BOARDCTL_PATH, "trace", trace, "--pcap", capture},
            environment());
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.exit != 0) {
            EXPECT_NE(r.err.find("boardctl: cannot write '" + capture + "'"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
        // Nothing beside the trace: no capture, no temporary file of one.
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename() != "trace.txt") left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        const std::vector<std::string> written = {"board.ini", "out.pcapng", "repeats.txt"}, refused = {"board.ini", "repeats.txt"};
        EXPECT_EQ(left, c.exit == 0 ? written : refused);
        fs::remove(capture);
    }
}

// Ctrl-C and SIGTERM stop the commands in a wait for the file (a FIFO's writer that writes no
// more), with exit 6; JSON written so far is closed. Each signal goes once boardctl has read the
// records written and sits in read() on the FIFO for more, as /proc reports.
TEST_F(BoardctlTraceEndToEnd, AnInterruptStopsTheCommandWithExitSix) {
    if (!boardtest::running_program::kernel_reports_system_calls())
        GTEST_SKIP() << "this kernel does not say in /proc what a process waits in";
    const std::string other = file("b.txt", moves(2));
    const struct {
        const char* what;
        std::vector<std::string> args;
        int signal;
    } cases[] = {
        {"trace", {"trace", "IN"}, SIGINT},
        {"--json trace", {"--json", "trace", "IN"}, SIGTERM},
        {"trace diff", {"trace", "diff", "IN", other}, SIGINT},
        {"trace --pcap", {"trace", "IN", "--pcap", "OUT"}, SIGTERM},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = fifo("in" + std::to_string(++n));
        std::vector<std::string> args = c.args;
        for (std::string& arg : args) {
            if (arg == "IN") arg = in;
            if (arg == "OUT") arg = path("out" + std::to_string(n) + ".pcapng");
        }
        const std::string out = path("out" + std::to_string(n) + ".txt");
        auto program = start(args, out);
        fifo_writer writer(in);
        ASSERT_TRUE(writer.opened());
        ASSERT_TRUE(writer.write(moves(5)));
        ASSERT_TRUE(boardtest::wait_until([&] { return program->waiting_in(SYS_read, in); }))
            << "boardctl never waited for more of the FIFO";
        program->send_signal(c.signal);
        const process_result r = program->finish();
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit, 6) << r.err;
        EXPECT_NE(r.err.find("boardctl: interrupted"), std::string::npos) << r.err;
        if (args[0] == "--json") {
            const nlohmann::json j = nlohmann::json::parse(boardtest::read_file(out), nullptr, false);
            ASSERT_FALSE(j.is_discarded()) << boardtest::read_file(out);
            EXPECT_EQ(j["stopped"]["reason"], "interrupted");
        }
        EXPECT_FALSE(fs::exists(path("out" + std::to_string(n) + ".pcapng")));
    }
}

// A capture into a FIFO waits for its reader and for room in the pipe; a signal in either wait is
// an interrupt (exit 6), not a file that cannot be written. The signal goes once /proc shows
// boardctl in that wait: with the trace it reads open, in openat() (the capture's open, its only
// one left, which waits for a reader); or in write() on the capture, which is full.
TEST_F(BoardctlTraceEndToEnd, AnInterruptInAWriteToAFifoIsNoFileError) {
    if (!boardtest::running_program::kernel_reports_system_calls())
        GTEST_SKIP() << "this kernel does not say in /proc what a process waits in";
    const std::string session = file("s.txt", moves(2000));
    for (const bool reader_opens : {false, true}) {
        SCOPED_TRACE(reader_opens ? "a reader that reads nothing" : "no reader");
        const std::string capture = fifo(reader_opens ? "stalled" : "unopened");
        auto program = start({"trace", session, "--pcap", capture});
        std::unique_ptr<fifo_reader> stalled;
        if (reader_opens) stalled = std::make_unique<fifo_reader>(capture);
        const auto in_the_wait = [&] {
            if (reader_opens) return program->waiting_in(SYS_write, capture);
            return program->has_open(session) && program->waiting_in(SYS_openat);
        };
        ASSERT_TRUE(boardtest::wait_until(in_the_wait)) << "boardctl never waited for the capture";
        program->send_signal(SIGTERM);
        const process_result r = program->finish();
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit, 6) << r.err;
        EXPECT_EQ(r.err.find("Interrupted system call"), std::string::npos) << r.err;
    }
}

// Output that cannot be written (a full disk) ends the command at once: it does not read on to
// the end of its input, which here never comes.
TEST_F(BoardctlTraceEndToEnd, OutputThatCannotBeWrittenStopsTheRead) {
    const std::string in = fifo("in");
    boardtest::running_program program("/bin/sh", shell({"--json", "trace", in}, "/dev/full"), environment());
    fifo_writer writer(in);
    ASSERT_TRUE(writer.opened());
    // boardctl may stop reading, and close the FIFO, before all of this is written: that is the point.
    writer.write(moves(500));
    const process_result r = program.finish();
    EXPECT_FALSE(r.timed_out) << "it read on, waiting for the rest of the input";
    EXPECT_EQ(r.exit, 4);
    EXPECT_NE(r.err.find("cannot write to standard output: No space left on device"), std::string::npos) << r.err;
}

// A full disk cut the last line of a run; the next run's lines follow it. Both runs are read.
TEST_F(BoardctlTraceEndToEnd, ALineTornBetweenTwoRunsIsSkipped) {
    ASSERT_EQ(run({"info"}).exit, 0);
    {
        std::ofstream trace(dir / "trace.txt", std::ios::binary | std::ios::app);
        trace << kTime << "\t7/7\tdriver\t222059\tB8\t000E\tR\t1\t";  // no line end
    }
    ASSERT_EQ(run({"info"}).exit, 0);
    fs::copy_file(dir / "trace.txt", dir / "two-runs.txt");
    const process_result r = run({"trace", path("two-runs.txt")});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.err.find("a line cut short"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("trace: 2 loads"), std::string::npos) << r.out;
}

// --summary on what the library wrote: two boardctl runs append two sessions to one trace file
// (format 2), a third is refused at its first request. Each session is told with its calls; the
// refused one with its reason. The help says what the summary and format 2 give.
TEST_F(BoardctlTraceEndToEnd, ASummaryTellsEachSessionOfARealTrace) {
    std::ofstream(dir / "board.ini", std::ios::binary) << "clock = virtual\nsteps_per_speed_second = 100000\n";
    ASSERT_EQ(run({"info"}).exit, 0);
    ASSERT_EQ(run({"move", "horizontal", "3000", "--speed", "200", "--wait"}).exit, 0);
    std::ofstream(dir / "board.ini", std::ios::binary) << "clock = virtual\npresent = no\n";
    EXPECT_NE(run({"info"}).exit, 0);
    const std::string trace = path("trace.txt");
    EXPECT_EQ(boardtest::read_file(trace).rfind("# boardlink trace 2:", 0), 0u);
    const auto summary = boardtest::run_program(BOARDCTL_PATH, {"trace", trace, "--summary"}, {});
    ASSERT_EQ(summary.exit, 0) << summary.err;
    EXPECT_NE(summary.out.find("session 1: process "), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find("session 3: process "), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find("    no-device: 1\n"), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find("\ntrace: 3 sessions, "), std::string::npos) << summary.out;
    const auto as_json = boardtest::run_program(BOARDCTL_PATH, {"--json", "trace", trace, "--summary"}, {});
    ASSERT_EQ(as_json.exit, 0) << as_json.err;
    const nlohmann::json j = nlohmann::json::parse(as_json.out);
    ASSERT_EQ(j["sessions"].size(), 3u);
    EXPECT_GT(j["sessions"][0]["calls"], 0);
    EXPECT_EQ(j["sessions"][0]["timed_calls"], j["sessions"][0]["calls"]);
    EXPECT_GT(j["sessions"][1]["waiting_calls"], 0);  // the move was waited for with motion-status polls
    EXPECT_EQ(j["sessions"][2]["reasons"]["no-device"], 1);

    // The decoded trace shows each call's duration and reason.
    const auto decoded = boardtest::run_program(BOARDCTL_PATH, {"trace", trace}, {});
    ASSERT_EQ(decoded.exit, 0) << decoded.err;
    EXPECT_NE(decoded.out.find("open_usb_board_seiko() -> 0x0, 0 us, no-device\n"), std::string::npos) << decoded.out;

    const auto help = boardtest::run_program(BOARDCTL_PATH, {"help", "trace"}, {});
    EXPECT_NE(help.out.find("--summary"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("format 2"), std::string::npos) << help.out;
}

// The summary streams: a session is written once it has ended (its process loaded the library
// again), while the file is still open; a capture has no calls to sum up; an error in the file
// ends it with exit 4 and whole JSON.
TEST_F(BoardctlTraceEndToEnd, ASummaryIsWrittenAsSessionsEndAndSaysWhatItCannotSum) {
    const std::string in = fifo("in");
    const std::string out = path("out.txt");
    auto program = start({"trace", in, "--summary"}, out);
    fifo_writer writer(in);
    ASSERT_TRUE(writer.opened());
    ASSERT_TRUE(writer.write(line("load\tboardlink 1.1.0 simulator") + moves(3) + line("load\tboardlink 1.1.0 simulator")));
    EXPECT_TRUE(wait_for(out, "session 1: process 7")) << "the ended session was not written while the file was open";
    ASSERT_TRUE(writer.write(moves(2)));
    writer.close();
    const process_result r = program->finish();
    EXPECT_EQ(r.exit, 0) << r.err;
    const std::string written = boardtest::read_file(out);
    EXPECT_NE(written.find("  export calls: 3\n  (a format-1 trace"), std::string::npos) << written;
    EXPECT_NE(written.find("session 2: process 7"), std::string::npos) << written;

    tracekit::session s = tracekit::read_trace(moves(2)).value;
    std::string capture, error;
    tracekit::capture_summary made;
    ASSERT_TRUE(tracekit::make_pcapng(s, capture, made, error));
    const process_result c = run({"trace", file("c.pcapng", capture), "--summary"});
    EXPECT_EQ(c.exit, 0) << c.err;
    EXPECT_NE(c.out.find("not the library's export calls: it has no calls to sum up"), std::string::npos) << c.out;

    const std::string bad = file("bad.txt", moves(2) + line("call\tcpu_usb_motor_stop\t0x1000\t0\t0x0\t5us\tcosmic-ray"));
    const process_result e = run({"--json", "trace", bad, "--summary"});
    EXPECT_EQ(e.exit, 4);
    EXPECT_NE(e.err.find("bad.txt:7: unknown failure reason 'cosmic-ray'"), std::string::npos) << e.err;
    const nlohmann::json j = nlohmann::json::parse(e.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << e.out;
    EXPECT_EQ(j["stopped"]["reason"], "error");
}

}  // namespace
