// boardctl end to end: the built program run as a service engineer runs it, on the simulator
// library, with the board's settings in a file of the test's own and the library's trace in
// another. Checks output, --json, exit codes, bad input, and the traffic each command sent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.h"
#include "test_folder.h"
#include "trace_format.h"

namespace {

namespace fs = std::filesystem;
using boardtest::process_result;
using namespace std::string_literals;

// The driver lines of a trace, without their time, thread and kind.
std::vector<std::string> driver_lines(const std::string& text) { return boardtest::lines_of_kind(text, "driver"); }

std::string lines_of(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

class BoardctlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A board that is quick enough for real time: a move of a few thousand steps takes ms.
        settings(
            "clock = real\nmachine_mode = 0xB5\nkey_state = 0x02\nsteps_per_speed_second = 100000\n"
            "fifo_prepare_ms = 2\ncleaning_ms = 50\n");
    }
    void settings(const std::string& text) {
        std::ofstream(dir / "board.ini", std::ios::binary) << text;
        settings_path = (dir / "board.ini").string();
    }

    std::string file(const std::string& name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
        return (dir / name).string();
    }

    std::map<std::string, std::string> environment() {
        return {{"BOARDLINK_SIM_SETTINGS", settings_path}, {"BOARDLINK_TRACE", (dir / "trace.txt").string()}};
    }

    // Runs boardctl with these arguments on the board of `settings_path`, tracing to trace.txt.
    process_result run(const std::vector<std::string>& args) {
        return boardtest::run_program(BOARDCTL_PATH, args, environment());
    }

    // Runs boardctl with its address space limited to `kilobytes`: a large allocation fails there
    // as it would on a machine with that little memory.
    process_result run_limited(unsigned kilobytes, const std::vector<std::string>& args) {
        std::vector<std::string> shell_args = {
            "-c", "ulimit -v " + std::to_string(kilobytes) + " && exec \"$0\" \"$@\"", BOARDCTL_PATH};
        shell_args.insert(shell_args.end(), args.begin(), args.end());
        return boardtest::run_program("/bin/sh", shell_args, environment());
    }

    // Runs boardctl from /bin/sh: `command` runs it as "$0" "$@" (with redirections of its own),
    // and may name the FIFO of fifo_path() as "$FIFO".
    process_result run_from_shell(const std::string& command, const std::vector<std::string>& args,
                                  unsigned limit_s = 60) {
        std::vector<std::string> shell_args = {"-c", command, BOARDCTL_PATH};
        shell_args.insert(shell_args.end(), args.begin(), args.end());
        auto env = environment();
        env["FIFO"] = fifo_path();
        return boardtest::run_program("/bin/sh", shell_args, env, limit_s);
    }
    boardtest::running_program start_from_shell(const std::string& command, const std::vector<std::string>& args) {
        std::vector<std::string> shell_args = {"-c", command, BOARDCTL_PATH};
        shell_args.insert(shell_args.end(), args.begin(), args.end());
        auto env = environment();
        env["FIFO"] = fifo_path();
        return boardtest::running_program("/bin/sh", shell_args, env);
    }

    // A FIFO in the test's folder, made on first use.
    std::string fifo_path() {
        const fs::path path = dir / "fifo";
        if (!fs::exists(path)) mkfifo(path.c_str(), 0600);
        return path.string();
    }

    std::vector<std::string> trace() { return driver_lines(boardtest::read_file((dir / "trace.txt").string())); }

    bool traced_with_prefix(const std::string& prefix) {
        for (const auto& l : trace())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }

    // Waits until the trace holds a driver line that begins with `prefix`. A call's lines are
    // written as it returns, so the request has been answered by then.
    void wait_for_trace(const std::string& prefix) {
        ASSERT_TRUE(boardtest::wait_until([&] { return traced_with_prefix(prefix); })) << "the trace never showed " << prefix;
    }

#if defined(SYS_poll)
    static constexpr long kPollCall = SYS_poll;
#else
    static constexpr long kPollCall = SYS_ppoll;
#endif

    // Waits until `program` waits for input in poll(2), as boardctl's shell does between lines,
    // as /proc reports.
    static void wait_until_polling(const boardtest::running_program& program) {
        ASSERT_TRUE(boardtest::wait_until([&] { return program.waiting_in(kPollCall); }))
            << "the program never waited for its input";
    }

    bool traced(const std::string& line) {
        for (const auto& l : trace())
            if (l == line) return true;
        return false;
    }

    // Waits until boardctl has polled the motion status once (a move it waits for has begun, and
    // its wait goes on: the board's move takes a thousand seconds).
    void wait_for_status_polls() {
        ASSERT_TRUE(boardtest::wait_until([&] { return traced_with_prefix("222059\tB8\t0003\tR\t1\t"); }))
            << "boardctl never polled the motion status";
    }

    boardtest::test_folder folder;  // the test's own, removed when it passes
    fs::path dir = folder.path();
    std::string settings_path;
};

TEST_F(BoardctlTest, InfoShowsTheBoardForPeopleAndForScripts) {
    const process_result human = run({"info"});
    EXPECT_EQ(human.exit, 0) << human.err;
    EXPECT_NE(human.out.find("port version           20141107\n"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("machine mode           0xB5\n"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("  machine version      5\n"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("key state              0x02\n"), std::string::npos) << human.out;
    EXPECT_EQ(human.err, "");

    for (const auto& args : {std::vector<std::string>{"--json", "info"}, std::vector<std::string>{"info", "--json"}}) {
        const process_result json = run(args);
        EXPECT_EQ(json.exit, 0);
        EXPECT_EQ(json.out,
                  "{\"port_version\":20141107,\"machine_mode\":181,\"language_mode\":1,\"machine_length\":1,"
                  "\"picture_exchange\":true,\"machine_version\":5,\"printer_ready\":1,\"key_state\":2}\n");
    }
}

TEST_F(BoardctlTest, ReadAndWriteRegistersTestRegistersAndParameters) {
    process_result r = run({"--json", "read", "0x0E"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "{\"register\":14,\"value\":181}\n");

    r = run({"write", "0x81", "44"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(traced("222059\tB8\t0081\tW\t1\t2C\tok"));

    r = run({"read", "--test", "0x105", "3", "--json"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "{\"test_register\":261,\"bytes\":[0,0,0]}\n");
    EXPECT_TRUE(traced("222059\tB9\t0105\tR\t3\t00 00 00\tok"));

    r = run({"write", "--param", "7", "1", "0xFF"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(traced("222059\tB7\t0007\tW\t2\t01 FF\tok"));
}

// Numbers are decimal whatever their leading zeros; only 0x makes them hexadecimal.
TEST_F(BoardctlTest, NumbersAreDecimalUnlessWrittenWith0x) {
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"write", "010", "0x2C"}, "222059\tB8\t000A\tW\t1\t2C\tok"},
        {{"write", "0x010", "010"}, "222059\tB8\t0010\tW\t1\t0A\tok"},
        {{"read", "08"}, "222059\tB8\t0008\tR\t1\t00\tok"},
        {{"read", "0X1f"}, "222059\tB8\t001F\tR\t1\t00\tok"},
        {{"write", "--param", "0009", "09", "0xff"}, "222059\tB7\t0009\tW\t2\t09 FF\tok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        fs::remove(dir / "trace.txt");
        const process_result r = run(c.args);
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(lines_of(trace()), lines_of({"222059\tB8\t00E0\tW\t1\t01\tok", c.line}));
    }
}

// A minus sign before a 64-bit magnitude does not wrap round into the range: -0xFFFFFFFFFFFFFFFD
// is no register 3, and nothing is sent.
TEST_F(BoardctlTest, NumbersBeyondTheRangeAreRefusedWhateverTheyWouldWrapTo) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"read", "-0xFFFFFFFFFFFFFFFD"}, "a register must be a whole number from 0 to 255, not '-0xFFFFFFFFFFFFFFFD'"},
        {{"write", "0x30", "-0xFFFFFFFFFFFFFF01"}, "the value must be a whole number from 0 to 255, not '-0xFFFFFFFFFFFFFF01'"},
        {{"lamp", "left", "-0xFFFFFFFFFFFFFFFF"}, "the lamp level must be a whole number from 0 to 3, not '-0xFFFFFFFFFFFFFFFF'"},
        {{"move", "z", "-0xFFFFFFFFFFFFFFFF"}, "the steps must be a whole number from 0 to 4294967295, not '-0xFFFFFFFFFFFFFFFF'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const process_result r = run(c.args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find(" (see ")), "boardctl: " + c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(trace().empty());
}

TEST_F(BoardctlTest, MoveWaitsForItsEnd) {
    const process_result r = run({"--json", "move", "horizontal", "3000", "--speed", "200", "--wait"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(
        r.out.rfind("{\"motor\":\"horizontal\",\"steps\":3000,\"speed\":200,\"direction\":\"forward\",\"seconds\":", 0),
        0u)
        << r.out;
    EXPECT_TRUE(traced("222059\tB8\t0000\tW\t7\t0B CE 00 00 00 5F 00\tok"));  // 11 units, 11 x 200 / 23
    EXPECT_TRUE(traced("222059\tB8\t0003\tR\t1\t00\tok"));                    // polled to the end
}

TEST_F(BoardctlTest, AMoveThatOutlastsItsTimeoutStopsTheMotors) {
    settings("clock = real\nsteps_per_speed_second = 1\n");
    const process_result r = run({"move", "z", "100000", "--wait", "--timeout=1"});
    EXPECT_EQ(r.exit, 5);
    EXPECT_EQ(r.err, "boardctl: the move did not end within 1 s; both motors were stopped\n");
    EXPECT_EQ(trace().back(), "222059\tB8\t0002\tW\t1\t44\tok");
}

// Ctrl-C or a termination request while a move is waited for stops both motors, as a timeout does.
TEST_F(BoardctlTest, AnInterruptedWaitStopsTheMotors) {
    settings("clock = real\nsteps_per_speed_second = 1\n");
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        fs::remove(dir / "trace.txt");
        boardtest::running_program program(BOARDCTL_PATH, {"move", "z", "100000", "--wait"}, environment());
        // The move runs for a thousand seconds: the signal goes once the trace shows boardctl's
        // first poll of the motion status, so it lands in the wait.
        ASSERT_NO_FATAL_FAILURE(wait_for_status_polls());
        ASSERT_TRUE(program.send_signal(signal_number));
        const process_result r = program.finish();
        EXPECT_EQ(r.exit, 6);
        EXPECT_EQ(r.err, "boardctl: interrupted; both motors were stopped\n");
        EXPECT_EQ(trace().back(), "222059\tB8\t0002\tW\t1\t44\tok");
    }
}

TEST_F(BoardctlTest, PrintRunsAWholePassThroughTheSharedBuffer) {
    const std::string image = file("image.raw", std::string(1000, '\x5A'));
    const process_result r = run({"--json", "print", image, "--chunk=300", "--length", "1000"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("\"length\":1000,\"bytes\":1000,\"chunks\":4,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"page_number\":4,\"print_number\":4}"), std::string::npos) << r.out;
    int dma_ends = 0;
    for (const auto& line : trace()) dma_ends += line.rfind("222090", 0) == 0;
    EXPECT_EQ(dma_ends, 4);
    EXPECT_TRUE(traced("222059\tB8\t0017\tW\t10\tE8 03 D0 07 B8 0B A0 0F 88 13\tok"));
}

// The length block holds the low 16 bits of the length times 1 to 5: the host gives the length,
// and one the block would wrap is refused before anything is sent. Without --length no block is
// sent at all (a file's size is no image length: 196608 bytes would send ten zero bytes).
TEST_F(BoardctlTest, TheImageLengthIsTheHostsToGiveAndMustFitTheBlock) {
    const std::string image = file("image.raw", std::string(196608, '\x55'));
    const struct {
        std::vector<std::string> length;
        int exit;
        std::string block;  // the register 0x17 line, or "" when none may be sent
    } cases[] = {
        {{}, 0, ""},
        {{"--length", "13107"}, 0, "222059\tB8\t0017\tW\t10\t33 33 66 66 99 99 CC CC FF FF\tok"},
        {{"--length=0"}, 0, "222059\tB8\t0017\tW\t10\t00 00 00 00 00 00 00 00 00 00\tok"},
        {{"--length", "13108"}, 2, ""},
        {{"--length", "196608"}, 2, ""},
        {{"--length", "-1"}, 2, ""},
        {{"--length", "0x10000"}, 2, ""},
        {{"--length", "ten"}, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length.empty() ? "no length" : c.length.back());
        fs::remove(dir / "trace.txt");
        std::vector<std::string> args = {"print", image};
        args.insert(args.end(), c.length.begin(), c.length.end());
        const process_result r = run(args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        if (c.exit == 2) {
            EXPECT_EQ(r.err.rfind("boardctl: the image length must be from 0 to 13107, not ", 0), 0u) << r.err;
            EXPECT_TRUE(trace().empty());
            continue;
        }
        bool block_sent = false;
        for (const auto& line : trace()) block_sent |= line.rfind("222059\tB8\t0017\tW\t10\t", 0) == 0;
        EXPECT_EQ(block_sent, !c.block.empty());
        if (!c.block.empty()) {
            EXPECT_TRUE(traced(c.block));
        }
    }
}

// No chunk may be larger than the shared buffer the board's driver sets aside: the library cannot
// know its size, so boardctl is told it, and refuses before it opens the board.
TEST_F(BoardctlTest, AChunkLargerThanTheSharedBufferIsRefusedBeforeAnythingIsSent) {
    settings("clock = real\nfifo_prepare_ms = 0\nbuffer_bytes = 2000000\n");
    const std::string image = file("image.raw", std::string(4000000, '\x11'));
    const struct {
        std::vector<std::string> options;
        int exit;
        std::string err;
    } cases[] = {
        {{"--chunk=4000000"},
         2,
         "boardctl: a chunk of 4000000 bytes does not fit the shared buffer of 65536 bytes; give a smaller --chunk, or "
         "--buffer-bytes with the size the board's driver sets aside (see 'boardctl help print')\n"},
        {{"--chunk=4000000", "--buffer-bytes=2000000"},
         2,
         "boardctl: a chunk of 4000000 bytes does not fit the shared buffer of 2000000 bytes; give a smaller --chunk, "
         "or "
         "--buffer-bytes with the size the board's driver sets aside (see 'boardctl help print')\n"},
        {{"--buffer-bytes=0"},
         2,
         "boardctl: the buffer size must be a whole number from 1 to 2147483647, not '0' (see 'boardctl help "
         "print')\n"},
        {{"--chunk=2000000", "--buffer-bytes=2000000"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.front());
        fs::remove(dir / "trace.txt");
        std::vector<std::string> args = {"--json", "print", image};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const process_result r = run(args);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_EQ(r.err, c.err);
        if (c.exit != 0) {
            EXPECT_TRUE(trace().empty());
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_NE(r.out.find("\"bytes\":4000000,\"chunks\":2,"), std::string::npos) << r.out;
        }
    }
}

TEST_F(BoardctlTest, FilesThatCannotBePrintedAreExitFour) {
    const std::string missing = (dir / "missing.raw").string();
    const std::string empty = file("empty.raw", "");
    const std::string folder = (dir / "images").string();
    fs::create_directories(folder);
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string err;
    } cases[] = {
        {missing, "boardctl: cannot read '" + missing + "': No such file or directory\n"},
        {folder, "boardctl: cannot read '" + folder + "': it is a directory, not an image file\n"},
        {empty, "boardctl: '" + empty + "' is empty; there is nothing to print\n"},
        {fifo, "boardctl: cannot read '" + fifo + "': it is not a regular file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const process_result r = run({"print", c.path, "--length", "10"});
        EXPECT_EQ(r.exit, 4);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(trace().empty());  // the file is checked before the board is opened
}

// The image goes to the board a chunk at a time from the file: a file larger than the memory the
// program may have prints whole.
TEST_F(BoardctlTest, PrintStreamsAFileLargerThanItsMemory) {
    settings("clock = real\nfifo_prepare_ms = 0\n");
    const std::string image = (dir / "large.raw").string();
    std::ofstream(image, std::ios::binary).close();
    fs::resize_file(image, 128u << 20);  // sparse: no disk space, reads as zeros
    const process_result r =
        run_limited(65536, {"--json", "print", image, "--chunk=1048576", "--buffer-bytes=1048576"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("\"bytes\":134217728,\"chunks\":128,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"page_number\":128,\"print_number\":128}"), std::string::npos) << r.out;
}

TEST_F(BoardctlTest, JsonStaysValidForAFileNameThatIsNotUtf8) {
    const std::string image = file("image-\xFF\xFE.raw", std::string(10, '\x01'));
    const process_result r = run({"--json", "print", image});
    EXPECT_EQ(r.exit, 0) << r.err;
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(r.out)) << r.out;
    const std::string shown = parsed.at("file").get<std::string>();
    EXPECT_EQ(shown, (dir / "image-\xEF\xBF\xBD\xEF\xBF\xBD.raw").string());  // each bad byte is U+FFFD
}

TEST_F(BoardctlTest, HeadsLampPumpAndCleaning) {
    process_result r = run({"--json", "heads", "get", "temperature", "--count", "12"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "{\"block\":\"temperature\",\"values\":[40,41,42,40,41,42,40,41,42,40,41,42]}\n");
    r = run({"heads", "set", "params", "1", "2", "3", "4", "5", "-6"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(traced("222059\tB8\t0012\tW\t18\t30 30 31 30 30 32 30 30 33 30 30 34 30 30 35 30 30 2A\tok"));
    r = run({"lamp", "right", "3"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(traced("222059\tB8\t0017\tW\t1\tC0\tok"));
    r = run({"pump", "3", "on"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(traced("222059\tB8\t000C\tW\t1\t82\tok"));
    r = run({"stop", "--slow"});
    EXPECT_EQ(r.exit, 0) << r.err;
    r = run({"--json", "clean", "status"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "{\"busy_byte\":0,\"busy_bit\":false}\n");
}

std::vector<std::string> heads_set(const char* block, int count) {
    std::vector<std::string> args = {"heads", "set", block};
    for (int i = 0; i < count; ++i) args.push_back("300");
    return args;
}

// Bad usage never reaches the board: one line on stderr, exit 2, nothing on stdout, nothing sent.
TEST_F(BoardctlTest, BadInputGivesOneLineAndItsExitCode) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"frobnicate"}, "unknown command 'frobnicate' (see 'boardctl help')"},
        {{"--frobnicate"}, "unknown option --frobnicate (see 'boardctl help')"},
        {{"read", "300"}, "a register must be a whole number from 0 to 255, not '300' (see 'boardctl help read')"},
        {{"read", "0x0G"}, "a register must be a whole number from 0 to 255, not '0x0G' (see 'boardctl help read')"},
        {{"read", "0x"}, "a register must be a whole number from 0 to 255, not '0x' (see 'boardctl help read')"},
        {{"read", "+1"}, "a register must be a whole number from 0 to 255, not '+1' (see 'boardctl help read')"},
        {{"read", "99999999999999999999999"},
         "a register must be a whole number from 0 to 255, not '99999999999999999999999' (see 'boardctl help read')"},
        {{"read", "--test", "--param", "1", "2"}, "--test excludes --param (see 'boardctl help read')"},
        {{"write", "0x81"}, "usage: boardctl write REGISTER VALUE (see 'boardctl help write')"},
        {{"move", "sideways", "10"},
         "the motor is horizontal, vertical or z, not 'sideways' (see 'boardctl help move')"},
        {{"move", "z", "10", "--speed"}, "--speed needs a value (see 'boardctl help move')"},
        {{"move", "z", "10", "--speed", "1", "--speed", "2"},
         "--speed is given more than once (see 'boardctl help move')"},
        {{"move", "z"},
         "usage: boardctl move horizontal|vertical|z STEPS [--speed=N] [--reverse] [--wait] [--timeout=SECONDS] "
         "(see 'boardctl help move')"},
        {{"stop", "--fast"}, "unknown option --fast (see 'boardctl help stop')"},
        {{"lamp", "left", "4"},
         "the lamp level must be a whole number from 0 to 3, not '4' (see 'boardctl help lamp')"},
        {{"lamp", "left", "2", "3"}, "unexpected argument '3' (see 'boardctl help lamp')"},
        {{"heads"},
         "usage: boardctl heads get params|temperature|pressure [--count=6|12|24] | heads set params|setpoints "
         "VALUE... "
         "(see 'boardctl help heads')"},
        {{"heads", "get", "params", "--count", "7"}, "the count is 6, 12 or 24 (see 'boardctl help heads get')"},
        {heads_set("params", 2), "give 6, 12 or 24 parameter values, not 2 (see 'boardctl help heads set')"},
        // More values than the largest block: refused before any is stored.
        {heads_set("params", 25), "give 6, 12 or 24 parameter values, not 25 (see 'boardctl help heads set')"},
        {heads_set("params", 100), "give 6, 12 or 24 parameter values, not 100 (see 'boardctl help heads set')"},
        {heads_set("params", 5000), "give 6, 12 or 24 parameter values, not 5000 (see 'boardctl help heads set')"},
        {heads_set("setpoints", 25), "give 1 to 24 temperature setpoints, not 25 (see 'boardctl help heads set')"},
        {heads_set("setpoints", 0), "give 1 to 24 temperature setpoints, not 0 (see 'boardctl help heads set')"},
        {{"print"},
         "usage: boardctl print FILE [--length=N] [--chunk=BYTES] [--buffer-bytes=BYTES] [--begin=N] [--end=N] "
         "(see 'boardctl help print')"},
        {{"help", "nothing"}, "unknown command 'nothing' (see 'boardctl help')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : "") + " x" +
                     std::to_string(c.args.size()));
        const process_result r = run(c.args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(r.err, "boardctl: " + c.err + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(trace().empty());
}

TEST_F(BoardctlTest, NoBoardIsExitThree) {
    settings("present = no\n");
    const process_result r = run({"info"});
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(r.err, "boardctl: no board: \\\\.\\EZUSB-0 cannot be opened, or the board refused the opening write\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(BoardctlTest, EveryCommandHasHelp) {
    for (const char* command :
         {"info", "read", "write", "move", "stop", "heads", "lamp", "pump", "clean", "print", "shell"}) {
        SCOPED_TRACE(command);
        const process_result flag = run({command, "--help"});
        EXPECT_EQ(flag.exit, 0);
        EXPECT_EQ(flag.out.rfind(std::string("usage: boardctl ") + command, 0), 0u) << flag.out;
        const process_result word = run({"help", command});
        EXPECT_EQ(word.out, flag.out);
    }
    const process_result nested = run({"heads", "set", "-h"});
    EXPECT_EQ(nested.out.rfind("usage: boardctl heads set params|setpoints VALUE...\n", 0), 0u) << nested.out;
    EXPECT_EQ(run({"help", "heads", "set"}).out, nested.out);
    const process_result general = run({"--help"});
    EXPECT_EQ(general.exit, 0);
    EXPECT_NE(general.out.find("exit codes:"), std::string::npos);
    EXPECT_NE(general.out.find("\n  shell [FILE] [--keep-going]\n"), std::string::npos);
    EXPECT_EQ(run({"help"}).out, general.out);
    const process_result nothing = run({});
    EXPECT_EQ(nothing.exit, 2);  // no command at all
    EXPECT_EQ(nothing.out, general.out);
    EXPECT_TRUE(trace().empty());  // help never opens the board
}

// ---- The shell ------------------------------------------------------------------------------------

// One process, one open board: what a command sets is there for the next one.
TEST_F(BoardctlTest, AShellSessionKeepsTheBoardsState) {
    const std::string script = file("session.txt",
                                    "\xEF\xBB\xBF# printhead parameters, then read back\r\n"
                                    "heads set params 300 301 302 303 304 305\r\n"
                                    "\r\n"
                                    "  --json heads get params   # the block as written\r\n"
                                    "write 0x81 0x2C\r\n"
                                    "read '0x81' --json\r\n");
    const std::string expected =
        "block    params\nwritten  300 301 302 303 304 305\n"
        "{\"block\":\"params\",\"values\":[300,301,302,303,304,305]}\n"
        "register  0x81\nwritten   0x2C\n"
        "{\"register\":129,\"value\":44}\n";
    const process_result from_file = run({"shell", script});
    EXPECT_EQ(from_file.exit, 0) << from_file.err;
    EXPECT_EQ(from_file.out, expected);
    EXPECT_EQ(from_file.err, "");
    int opened = 0;
    for (const auto& line : trace()) opened += line == "222059\tB8\t00E0\tW\t1\t01\tok";
    EXPECT_EQ(opened, 1);  // the board was opened once for the whole session

    // From standard input, and --json for every command.
    const process_result from_input = boardtest::run_program(
        "/bin/sh", {"-c", "exec \"$0\" --json shell < \"$1\"", BOARDCTL_PATH, script}, environment());
    EXPECT_EQ(from_input.exit, 0) << from_input.err;
    EXPECT_EQ(from_input.out,
              "{\"block\":\"params\",\"values\":[300,301,302,303,304,305]}\n"
              "{\"block\":\"params\",\"values\":[300,301,302,303,304,305]}\n"
              "{\"register\":129,\"value\":44}\n{\"register\":129,\"value\":44}\n");
}

// A script stops at its first failing line with that line's exit code; --keep-going reports every
// failing line and ends with the first one's code. Each error names its line.
TEST_F(BoardctlTest, AShellNamesTheLineOfEachErrorAndStopsOrGoesOn) {
    const std::string script = file("errors.txt",
                                    "read 1\n"
                                    "read 300\n"
                                    "print nowhere.raw\n"
                                    "read \"0x0E\n"
                                    "shell\n"
                                    "--json\n"
                                    "read 2\x00\n"s
                                    "read 3\n"
                                    "exit\n"
                                    "read 4\n");
    const process_result stops = run({"shell", script});
    EXPECT_EQ(stops.exit, 2);
    EXPECT_EQ(stops.out, "register  0x01\nvalue     0x00\n");
    EXPECT_EQ(stops.err,
              "boardctl: line 2: a register must be a whole number from 0 to 255, not '300' (see 'help read')\n");

    const process_result goes_on = run({"shell", script, "--keep-going"});
    EXPECT_EQ(goes_on.exit, 2);
    EXPECT_EQ(goes_on.out, "register  0x01\nvalue     0x00\nregister  0x03\nvalue     0x00\n");
    EXPECT_EQ(goes_on.err,
              "boardctl: line 2: a register must be a whole number from 0 to 255, not '300' (see 'help read')\n"
              "boardctl: line 3: cannot read 'nowhere.raw': No such file or directory\n"
              "boardctl: line 4: the quote \" is not closed\n"
              "boardctl: line 5: a shell cannot start inside a shell (see 'help shell')\n"
              "boardctl: line 6: the line names no command (see 'help')\n"
              "boardctl: line 7: a NUL byte is not text\n");

    const process_result too_long =
        run({"shell", file("long.txt", "read 1 " + std::string(2 << 20, 'x') + "\nread 2\n")});
    EXPECT_EQ(too_long.exit, 2);
    EXPECT_EQ(too_long.err, "boardctl: line 1: the line is longer than 1048576 bytes\n");

    const process_result folder = run({"shell", dir.string()});
    EXPECT_EQ(folder.exit, 4);
    EXPECT_EQ(folder.err, "boardctl: cannot read '" + dir.string() + "': it is a directory, not a script\n");
}

// A board failure shows on its line; the session may go on, and the next command tries the board
// again.
TEST_F(BoardctlTest, AShellShowsEachLineTheBoardFailed) {
    settings("present = no\n");
    const process_result r = run({"shell", file("s.txt", "info\nread 1\n"), "--keep-going"});
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(r.err,
              "boardctl: line 1: no board: \\\\.\\EZUSB-0 cannot be opened, or the board refused the opening write\n"
              "boardctl: line 2: no board: \\\\.\\EZUSB-0 cannot be opened, or the board refused the opening write\n");
}

// An interrupt ends a shell session, after the command it met has stopped the motors.
TEST_F(BoardctlTest, AnInterruptEndsAShellSession) {
    settings("clock = real\nsteps_per_speed_second = 1\n");
    boardtest::running_program program(BOARDCTL_PATH, {"shell", file("s.txt", "move z 100000 --wait\ninfo\n")},
                                       environment());
    // The signal goes once the trace shows the first poll of line 1's move, which never ends.
    ASSERT_NO_FATAL_FAILURE(wait_for_status_polls());
    ASSERT_TRUE(program.send_signal(SIGTERM));
    const process_result r = program.finish();
    EXPECT_EQ(r.exit, 6);
    EXPECT_EQ(r.err,
              "boardctl: line 1: interrupted; both motors were stopped\nboardctl: the session ended at line 1\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(trace().back(), "222059\tB8\t0002\tW\t1\t44\tok");
}

// An interrupt while the shell waits for its next line (standard input open, nothing on it) ends the
// session at once, whichever signal it is.
TEST_F(BoardctlTest, AnInterruptEndsAShellWaitingForItsNextLine) {
    if (!boardtest::running_program::kernel_reports_system_calls())
        GTEST_SKIP() << "this kernel does not say in /proc what a process waits in";
    // The test keeps the FIFO open for writing, so the shell's standard input never ends.
    const int writer = open(fifo_path().c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    // A hangup left ignored by whoever started the tests would stay ignored (nohup).
    struct sigaction default_hangup = {}, before = {};
    default_hangup.sa_handler = SIG_DFL;
    sigaction(SIGHUP, &default_hangup, &before);
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        fs::remove(dir / "trace.txt");
        boardtest::running_program program = start_from_shell("exec \"$0\" shell < \"$FIFO\"", {});
        ASSERT_EQ(write(writer, "read 0x80\n", 10), 10);
        ASSERT_NO_FATAL_FAILURE(wait_for_trace("222059\tB8\t0080\tR\t1\t"));
        // The trace line comes before the command has ended: the signal is sent once the shell
        // sits in poll() for its next line, as /proc reports.
        ASSERT_NO_FATAL_FAILURE(wait_until_polling(program));
        ASSERT_TRUE(program.send_signal(signal_number));
        const process_result r = program.finish();
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit, 6);
        EXPECT_EQ(r.err, "boardctl: interrupted; the session ended\n");
        EXPECT_EQ(r.out, "register  0x80\nvalue     0x02\n");
    }
    sigaction(SIGHUP, &before, nullptr);
    close(writer);
}

// An interrupt that came before the command could begin (held back by a signal mask the program
// inherited blocked) still counts: nothing is sent, exit 6. The SIGTERM is pending, and blocked,
// when boardctl starts: raised between fork and exec, so no command can run before it.
TEST_F(BoardctlTest, AnInterruptBeforeTheCommandBeginsStopsIt) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info"}, {"move", "z", "100", "--wait"}, {"shell", file("s.txt", "info\n")}}) {
        SCOPED_TRACE(args.front());
        boardtest::running_program program(BOARDCTL_PATH, args, environment(), {SIGTERM});
        const process_result r = program.finish();
        EXPECT_EQ(r.exit, 6);
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(trace().empty());
}

// A write to standard output that an interrupt breaks (the reader is slow, the pipe full) ends the
// command as interrupted, not as a failed output nor as a success.
TEST_F(BoardctlTest, AnInterruptedWriteToStandardOutputIsAnInterrupt) {
    if (!boardtest::running_program::kernel_reports_system_calls())
        GTEST_SKIP() << "this kernel does not say in /proc what a process waits in";
    const int reader = open(fifo_path().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // 65535 bytes shown as "00 " each: three times what the pipe holds.
    boardtest::running_program program =
        start_from_shell("exec \"$0\" \"$@\" > \"$FIFO\"", {"read", "--test", "0", "65535"});
    // The signal goes once boardctl sits in write() to the FIFO, which is full, as /proc reports;
    // the test reads nothing until the signal has been taken (it is no longer pending), so the
    // write it breaks is the blocked one.
    ASSERT_TRUE(boardtest::wait_until([&] { return program.waiting_in(SYS_write, fifo_path()); }))
        << "boardctl never filled the pipe";
    ASSERT_TRUE(program.send_signal(SIGTERM));
    ASSERT_TRUE(boardtest::wait_until([&] { return !program.signal_pending(SIGTERM); }))
        << "boardctl never took the signal";
    fcntl(reader, F_SETFL, 0);
    std::string out;
    char block[65536];
    for (ssize_t got; (got = read(reader, block, sizeof block)) > 0;) out.append(block, static_cast<std::size_t>(got));
    close(reader);
    const process_result r = program.finish();
    EXPECT_EQ(r.exit, 6) << r.err;
    EXPECT_EQ(r.err.rfind("boardctl: interrupted", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// A hangup the program was started to survive (nohup) does not end a move it waits for.
TEST_F(BoardctlTest, AHangupIgnoredAtTheStartStaysIgnored) {
    if (!boardtest::running_program::kernel_reports_system_calls())
        GTEST_SKIP() << "this kernel does not say in /proc whether a signal is pending";
    settings("clock = real\nsteps_per_speed_second = 1\n");
    boardtest::running_program program =
        start_from_shell("trap '' HUP; exec \"$0\" \"$@\"", {"move", "z", "100000", "--wait"});
    ASSERT_NO_FATAL_FAILURE(wait_for_status_polls());
    ASSERT_TRUE(program.send_signal(SIGHUP));
    // The hangup is gone once it is no longer pending: thrown away as ignored (at once), or taken by
    // a handler, which would end the wait before the next poll. From then on the polls must go on:
    // the count goes on growing (the trace folds a poll made again into repeat lines, one a
    // second, each with its count).
    ASSERT_TRUE(boardtest::wait_until([&] { return !program.signal_pending(SIGHUP); }));
    const auto polls = [&] {
        std::size_t count = 0;
        for (const auto& l : trace()) count += l.rfind("222059\tB8\t0003\tR\t1\t", 0) == 0;
        for (const auto& l : boardtest::lines_of_kind(boardtest::read_file((dir / "trace.txt").string()), "repeat"))
            count += std::stoul(l.substr(0, l.find('\t')));
        return count;
    };
    const std::size_t after_hangup = polls();
    ASSERT_TRUE(boardtest::wait_until([&] { return polls() >= after_hangup + 5; })) << "the move's wait ended at the hangup";
    ASSERT_TRUE(program.send_signal(SIGTERM));
    const process_result r = program.finish();
    EXPECT_EQ(r.exit, 6);
    EXPECT_EQ(r.err, "boardctl: interrupted; both motors were stopped\n");
}

// A print pass stops between two chunks when interrupted. The signal goes once the trace shows the
// first chunk's DMA end. Each request takes the board 100 ms of real time (the library sleeps it
// off), so the 1908 chunks still to go take minutes: the pass cannot end first, however slow the
// test is.
TEST_F(BoardctlTest, AnInterruptedPrintStopsBetweenChunks) {
    settings("clock = real\nfifo_prepare_ms = 0\nrequest_us = 100000\n");
    const std::string image = (dir / "large.raw").string();
    std::ofstream(image, std::ios::binary).close();
    fs::resize_file(image, 2000000000);  // sparse: 1908 chunks of a megabyte
    boardtest::running_program program(BOARDCTL_PATH, {"print", image, "--chunk=1048576", "--buffer-bytes=1048576"},
                                       environment());
    ASSERT_NO_FATAL_FAILURE(wait_for_trace("222090"));
    ASSERT_TRUE(program.send_signal(SIGINT));
    const process_result r = program.finish();
    EXPECT_EQ(r.exit, 6);
    EXPECT_EQ(r.err.rfind("boardctl: interrupted after ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" of 2000000000 bytes; the print pass was not finished\n"), std::string::npos) << r.err;
}

// A FIFO wait that only its limit could end (the virtual clock stands still when a request takes
// no time, so the FIFO never prepares) ends at once when boardctl is interrupted: exit 6, and the
// trace shows the wait ended by the closed link, not by its 20 s limit. The signal goes once
// boardctl sits in the wait: the trace shows the last call before it, and boardctl has then spent
// 50 ms of processor time more, which only the wait spends (the chunk before it is read in
// microseconds), and on one loaded core too long before the wait's 20 s are over.
TEST_F(BoardctlTest, AnInterruptEndsAPrintsFifoWaitAtOnce) {
    settings("clock = virtual\nrequest_us = 0\n");
    const std::string image = file("image.raw", std::string(1000, '\x5A'));
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        fs::remove(dir / "trace.txt");
        boardtest::running_program program(BOARDCTL_PATH, {"print", image}, environment());
        ASSERT_NO_FATAL_FAILURE(wait_for_trace("222059\tB8\t0012\tW\t1\t00\tok"));  // blank output off
        const double before = program.cpu_seconds();
        ASSERT_GE(before, 0) << "this kernel does not say in /proc how much processor time a program used";
        ASSERT_TRUE(boardtest::wait_until([&] { return program.cpu_seconds() >= before + 0.05; }))
            << "boardctl never spent processor time in the wait";
        ASSERT_TRUE(program.send_signal(signal_number));
        const process_result r = program.finish();
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit, 6);
        EXPECT_EQ(r.err, "boardctl: interrupted after 0 of 1000 bytes; the print pass was not finished\n");
        const std::string text = boardtest::read_file((dir / "trace.txt").string());
        EXPECT_NE(text.find("\tcall\tcpu_usb_get_fifo_prepare\t0x1000\t0\t0x0\t0us\tclosed-during-wait\n"),
                  std::string::npos)
            << text;
    }
}

// Standard input that never ends a line (/dev/zero) is not read on for ever: the first line is
// too long, and the session ends there.
TEST_F(BoardctlTest, AShellStopsAtALineThatNeverEnds) {
    for (const char* extra : {"", "--keep-going"}) {
        SCOPED_TRACE(extra);
        const process_result r = run_from_shell("exec \"$0\" shell $1 < /dev/zero", {extra});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(r.err, "boardctl: line 1: the line is longer than 1048576 bytes\n");
    }
}

// A script is a regular file of a script's size: a FIFO (that nothing writes to), a device that
// never ends, a file too large are refused at once, before anything is read from them.
TEST_F(BoardctlTest, AScriptThatIsNoFileOfAScriptsSizeIsRefused) {
    const std::string fifo = fifo_path();
    const std::string large = (dir / "large.txt").string();
    std::ofstream(large, std::ios::binary).close();
    fs::resize_file(large, (64u << 20) + 1);  // sparse
    const struct {
        std::string path;
        std::string err;
    } cases[] = {
        {fifo, "boardctl: cannot read '" + fifo + "': it is not a regular file\n"},
        {"/dev/zero", "boardctl: cannot read '/dev/zero': it is not a regular file\n"},
        {large,
         "boardctl: cannot read '" + large + "': it holds 67108865 bytes, more than the 67108864 a script may hold\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const process_result r = boardtest::run_program(BOARDCTL_PATH, {"shell", c.path}, environment());
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit, 4);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(trace().empty());
}

// ---- Standard output --------------------------------------------------------------------------------

// Output that does not arrive (a full disk, a closed standard output, a pipe whose reader has gone) is
// a failure of every command that writes it: exit 4 and the reason, never a success, never a death by
// SIGPIPE. The shell ends at the first line whose output is lost.
TEST_F(BoardctlTest, OutputThatCannotBeWrittenFailsTheCommand) {
    const std::string script = file("s.txt", "info\nread 1\nread 2\n");
    const struct {
        const char* name;
        std::string command;
        std::string reason;
    } outputs[] = {
        {"full disk", "exec \"$0\" \"$@\" > /dev/full", "No space left on device"},
        {"closed", "exec \"$0\" \"$@\" >&-", "Bad file descriptor"},
        {"broken pipe", "exec 3<>\"$FIFO\"; exec \"$0\" \"$@\" > \"$FIFO\" 3<&-", "Broken pipe"},
    };
    const std::vector<std::string> commands[] = {
        {"info"}, {"--json", "info"}, {"help"}, {"--version"},
        {"heads", "get", "params"}, {"shell", script, "--keep-going"},
    };
    for (const auto& o : outputs) {
        for (const auto& args : commands) {
            SCOPED_TRACE(std::string(o.name) + ": " + args.back());
            fs::remove(dir / "trace.txt");
            const process_result r = run_from_shell(o.command, args);
            EXPECT_EQ(r.exit, 4);
            EXPECT_EQ(r.err, "boardctl: cannot write to standard output: " + o.reason + "\n");
            // A closed standard output is no free number for the library's trace file to take.
            EXPECT_EQ(boardtest::read_file((dir / "trace.txt").string()).find("port version"), std::string::npos);
        }
    }
    // The shell stopped at its first line: the board was read for it alone.
    EXPECT_FALSE(traced("222059\tB8\t0001\tR\t1\t00\tok"));
}

// ---- What the command line says ---------------------------------------------------------------------

// What a command would take and then not use is refused, naming it: a switch or option given twice, a
// value given to a switch, an option that applies only with another, --version or --json where they
// do nothing, an empty file name.
TEST_F(BoardctlTest, ArgumentsThatWouldBeIgnoredAreRefused) {
    const std::string script = file("s.txt", "info\n");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--json", "info", "--json"}, "--json is given more than once (see 'boardctl help info')"},
        {{"move", "z", "10", "--wait", "--wait"}, "--wait is given more than once (see 'boardctl help move')"},
        {{"move", "z", "10", "--reverse", "--reverse"}, "--reverse is given more than once (see 'boardctl help move')"},
        {{"stop", "--slow", "--slow"}, "--slow is given more than once (see 'boardctl help stop')"},
        {{"read", "--test", "--test", "1", "2"}, "--test is given more than once (see 'boardctl help read')"},
        {{"shell", script, "--keep-going", "--keep-going"},
         "--keep-going is given more than once (see 'boardctl help shell')"},
        {{"stop", "--slow=no"}, "--slow takes no value (see 'boardctl help stop')"},
        {{"move", "z", "10", "--wait=false"}, "--wait takes no value (see 'boardctl help move')"},
        {{"move", "z", "10", "--timeout", "5"}, "--timeout applies only with --wait (see 'boardctl help move')"},
        {{"--version", "info"}, "--version takes no command (see 'boardctl help info')"},
        {{"--json", "--version"}, "--json does not apply to --version (see 'boardctl help')"},
        {{"--json", "help", "move"}, "--json does not apply to help (see 'boardctl help')"},
        {{"print", ""}, "the image file name is empty (see 'boardctl help print')"},
        {{"shell", ""}, "the script file name is empty (see 'boardctl help shell')"},
        {{"move", "z", ""}, "the steps must be a whole number from 0 to 4294967295, not '' (see 'boardctl help move')"},
        {{"info", "now"}, "unexpected argument 'now' (see 'boardctl help info')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const process_result r = run(c.args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(r.err, "boardctl: " + c.err + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(trace().empty());
}

// Text from outside that a message repeats (an argument, a file name, a line of a script) cannot
// steer the terminal: control bytes, C1 controls and bytes that are not UTF-8 show as \xNN; UTF-8
// text shows as it is.
TEST_F(BoardctlTest, TextFromOutsideIsShownWithItsControlBytesEscaped) {
    const std::string title = "\x1B]0;x\x07";  // sets the terminal's title
    const std::string missing = (dir / "a\nb\x9B.raw").string();
    const struct {
        std::vector<std::string> args;
        int exit;
        std::string err;
    } cases[] = {
        {{"read", title},
         2,
         "a register must be a whole number from 0 to 255, not '\\x1B]0;x\\x07' (see 'boardctl help read')"},
        {{"lamp", "l\xC3\xA9" "ft\x1B[2J", "1"},  // UTF-8 stays, the escape does not
         2,
         "the lamp is left or right, not 'l\xC3\xA9" "ft\\x1B[2J' (see 'boardctl help lamp')"},
        {{"help", "\xC2\x9B" "31m\xFF"}, 2, "unknown command '\\xC2\\x9B31m\\xFF' (see 'boardctl help')"},
        {{"\x1B[31m"}, 2, "unknown command '\\x1B[31m' (see 'boardctl help')"},
        {{"--\x1B[31m"}, 2, "unknown option --\\x1B[31m (see 'boardctl help')"},
        {{"info", title}, 2, "unexpected argument '\\x1B]0;x\\x07' (see 'boardctl help info')"},
        {{"print", missing}, 4, "cannot read '" + (dir / "a\\x0Ab\\x9B.raw").string() + "': No such file or directory"},
        {{"shell", file("s.txt", "read " + title + "\n")}, 2,
         "line 1: a register must be a whole number from 0 to 255, not '\\x1B]0;x\\x07' (see 'help read')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const process_result r = run(c.args);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_EQ(r.err, "boardctl: " + c.err + "\n");
    }
    // A file name a report shows for people.
    const std::string image = file("image-\x1B[31m.raw", std::string(10, '\x01'));
    const process_result printed = run({"print", image});
    EXPECT_EQ(printed.exit, 0) << printed.err;
    EXPECT_NE(printed.out.find("file          " + (dir / "image-\\x1B[31m.raw").string() + "\n"), std::string::npos)
        << printed.out;
}

// The exit codes of `boardctl help` are the README's, line for line: one list, not two to keep alike.
TEST_F(BoardctlTest, TheHelpAndTheReadmeListTheSameExitCodes) {
    const process_result help = run({"help"});
    ASSERT_EQ(help.exit, 0);
    const std::size_t at = help.out.find("exit codes:\n");
    ASSERT_NE(at, std::string::npos) << help.out;
    const std::string codes = help.out.substr(at);
    for (const char* code : {"\n  0  ", "\n  6  ", "\n  7  "}) EXPECT_NE(codes.find(code), std::string::npos) << codes;
    const std::string readme = boardtest::read_file((fs::path(__FILE__).parent_path() / "../../README.md").string());
    ASSERT_FALSE(readme.empty());
    EXPECT_NE(readme.find("```text\n" + codes + "```\n"), std::string::npos) << "the README lacks, as a text block:\n"
                                                                           << codes;
}

// ---- Setting files of the simulated board ---------------------------------------------------------

TEST_F(BoardctlTest, MalformedSettingFilesGiveAClearMessageAndTheDefaults) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"machine_mode = 0x1FF\n", "line 1: 'machine_mode' must be a byte (0 to 255 or 0x00 to 0xFF), found '0x1FF'"},
        {"# fine\nspeed = fast\n", "line 2: unknown setting 'speed'"},
        {"machine_mode 0xB5\n", "line 1: expected 'name = value', found 'machine_mode 0xB5'"},
        {"clock = sometimes\n", "line 1: 'clock' must be 'real' or 'virtual', found 'sometimes'"},
        {"register 0x30 = 5\n", "line 1: register 0x30 needs hex bytes such as '04 00', found '5'"},
        {"cleaning_ms = -1\n", "line 1: 'cleaning_ms' must be a whole number from 0 to 3600000, found '-1'"},
        {"\xff\xfe\x00garbage", "line 1: expected 'name = value'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        settings(c.text);
        const process_result r = run({"--json", "read", "0x0E"});
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(r.out, "{\"register\":14,\"value\":0}\n");  // the default machine mode
        EXPECT_EQ(r.err.rfind("boardlink simulator: " + settings_path + ": " + c.message, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("boardlink simulator: using the default settings\n"), std::string::npos) << r.err;
    }
    const struct {
        std::string path;
        std::string message;
    } unreadable[] = {
        {(dir / "nowhere.ini").string(),
         "cannot read the settings file '" + (dir / "nowhere.ini").string() + "' (No such file or directory)"},
        {dir.string(), "cannot read the settings file '" + dir.string() + "' (not a regular file)"},
        // A FIFO that no one writes would block the host forever.
        {(dir / "fifo.ini").string(),
         "cannot read the settings file '" + (dir / "fifo.ini").string() + "' (not a regular file)"},
    };
    ASSERT_EQ(mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.path);
        settings_path = c.path;
        const process_result r = run({"--json", "read", "0x0E"});
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(r.out, "{\"register\":14,\"value\":0}\n");
        EXPECT_EQ(r.err, "boardlink simulator: " + c.message + "\nboardlink simulator: using the default settings\n");
    }
}

TEST_F(BoardctlTest, ASettingFileMayBeginWithAByteOrderMark) {
    settings("\xEF\xBB\xBFmachine_mode = 0xB5\r\nkey_state = 3\r\n");
    const process_result r = run({"--json", "shell", file("s.txt", "read 0x0E\nread 0x80\n")});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "{\"register\":14,\"value\":181}\n{\"register\":128,\"value\":3}\n");
    EXPECT_EQ(r.err, "");
}

// Settings whose start-up fails (a shared buffer larger than the memory there is) are dropped
// whole, with one message: the machine mode of the same file does not apply either.
TEST_F(BoardctlTest, SettingsThatCannotStartApplyTheDefaultsWhole) {
    settings("machine_mode = 0xB5\nbuffer_bytes = 1073741824\n");
    const process_result r = run_limited(65536, {"--json", "read", "0x0E"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "{\"register\":14,\"value\":0}\n");
    EXPECT_EQ(
        r.err,
        "boardlink simulator: cannot set aside 1073741824 bytes for the shared transfer buffer; using the default "
        "settings\n");
}

// The example setting file reads without a message and gives the board every default gives it.
TEST_F(BoardctlTest, TheExampleSettingsAreTheDefaults) {
    const std::string script =
        file("reads.txt",
             "info\nread 0x0B\nread 0x0C\nread 0x0D\nread 0x03\nread 0x0F\nread 0x80\nread 0x15\nread 0x16\n"
             "heads get temperature --count 24\nheads get pressure --count 24\nheads get params --count 24\n"
             "clean status\nread --test 0 4\nread --param 0 4\n");
    settings_path = EXAMPLE_SETTINGS_PATH;
    const process_result example = run({"--json", "shell", script});
    EXPECT_EQ(example.exit, 0);
    EXPECT_EQ(example.err, "");
    settings_path = "";  // no setting file at all
    const process_result defaults = run({"--json", "shell", script});
    EXPECT_EQ(defaults.exit, 0);
    EXPECT_EQ(example.out, defaults.out);
    EXPECT_NE(example.out.find("\"machine_mode\":0,"), std::string::npos) << example.out;
}

}  // namespace

namespace {

// A session's trace, kept apart from the file that later runs append to.
class BoardctlTraceTest : public BoardctlTest {
protected:
    std::string session_of(const std::vector<std::string>& args, const std::string& name) {
        const process_result r = run(args);
        EXPECT_EQ(r.exit, 0) << r.err;
        fs::rename(dir / "trace.txt", dir / name);
        return (dir / name).string();
    }
};

TEST_F(BoardctlTraceTest, TellsASessionInTheBoardsTermsAndWritesItAsACapture) {
    const std::string session = session_of({"move", "horizontal", "3000", "--speed", "100"}, "session.txt");
    process_result r = run({"trace", session});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("horizontal move := 11 units, remainder 206, speed 47 (3000 steps)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("motor control := 0x90: horizontal move, forward"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cpu_usb_motor_move("), std::string::npos) << r.out;

    r = run({"--json", "trace", session});
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto json = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << r.out;
    EXPECT_EQ(json["source"], "trace");

    const std::string capture = (dir / "session.pcapng").string();
    r = run({"trace", session, "--pcap", capture});
    ASSERT_EQ(r.exit, 0) << r.err;
    r = run({"trace", capture});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("motor control := 0x90: horizontal move, forward"), std::string::npos) << r.out;
    // The move's result comes back on the completion of its last request.
    EXPECT_NE(r.out.find("motor control := 0x90: horizontal move, forward  [ends cpu_usb_motor_move(0x1000, 1, 100, 3000, 1) -> 1, slot 0x1000, "),
              std::string::npos)
        << r.out;
}

TEST_F(BoardctlTraceTest, DiffSaysWhereTwoSessionsDiffer) {
    const std::string a = session_of({"move", "horizontal", "3000"}, "a.txt");
    const std::string b = session_of({"move", "horizontal", "3001"}, "b.txt");
    const std::string a_again = session_of({"move", "horizontal", "3000"}, "a2.txt");
    process_result r = run({"trace", "diff", a, b});
    EXPECT_EQ(r.exit, 7);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("1. the argument differs (steps: 3000, 3001)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cpu_usb_motor_move(0x1000, 1, 100, 3001, 1)"), std::string::npos) << r.out;
    r = run({"trace", "diff", a, a_again});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
}

// Three moves of other lengths in one shell session each: three differences, two of them listed
// under --limit 2.
TEST_F(BoardctlTraceTest, DiffListsDifferencesUpToTheLimit) {
    const std::string a = session_of({"shell", file("a.script", "move horizontal 1000\nmove horizontal 2000\nmove horizontal 3000\n")},
                                     "a.txt");
    const std::string b = session_of({"shell", file("b.script", "move horizontal 1001\nmove horizontal 2001\nmove horizontal 3001\n")},
                                     "b.txt");
    process_result r = run({"trace", "diff", a, b});
    EXPECT_EQ(r.exit, 7) << r.err;
    EXPECT_NE(r.out.find("the sessions differ: 3 differences;"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3. the argument differs (steps: 3000, 3001)\n"), std::string::npos) << r.out;
    r = run({"trace", "diff", a, b, "--limit", "2"});
    EXPECT_EQ(r.exit, 7) << r.err;
    EXPECT_NE(r.out.find("the sessions differ: 2 differences shown, more cut at the limit;"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2. the argument differs (steps: 2000, 2001)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\n3. "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("more differences follow; a larger --limit lists them\n"), std::string::npos) << r.out;
    r = run({"--json", "trace", "diff", a, b, "--limit=0x2"});
    EXPECT_EQ(r.exit, 7) << r.err;
    const auto json = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << r.out;
    EXPECT_EQ(json["differences"].size(), 2u);
    EXPECT_EQ(json["more"], true);
}

// Print passes of one image: another chunk size is the copy's length; another FIFO wait count is
// no difference.
TEST_F(BoardctlTraceTest, DiffTellsPrintPassesByTheirCopiesNotByTheirWaits) {
    const std::string image = file("image.raw", std::string(8192, '\x11'));
    const std::string a = session_of({"print", image, "--chunk=8192"}, "a.txt");
    const std::string b = session_of({"print", image, "--chunk=4096"}, "b.txt");
    const std::string a_again = session_of({"print", image, "--chunk=8192"}, "a2.txt");
    process_result r = run({"trace", "diff", a, b});
    EXPECT_EQ(r.exit, 7) << r.err;
    EXPECT_NE(r.out.find("1. the argument differs (length: 8192, 4096)\n"), std::string::npos) << r.out;
    r = run({"trace", "diff", a, a_again});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;

    // The same, with FIFO waits of other read counts.
    const std::string text = boardtest::read_file(a);
    const std::size_t wait = text.find("\t000A\tR\t1\t00\tok");
    ASSERT_NE(wait, std::string::npos) << text;
    const std::size_t end = text.find('\n', wait);
    const std::size_t count = text.find("\tx", wait);  // the count the simulator's wait gave, if more than one
    const std::size_t from = count < end ? count : end;
    std::string longer = text, shorter = text;
    longer.replace(from, end - from, "\tx73558");
    shorter.replace(from, end - from, "\tx51428");
    r = run({"trace", "diff", file("longer.txt", longer), file("shorter.txt", shorter)});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("the sessions are alike: ", 0), 0u) << r.out;
}

// Three runs appended to one trace file; the second picked by its number and by its process.
TEST_F(BoardctlTraceTest, DiffPicksASessionOfAnAppendedFile) {
    const std::string single = session_of({"move", "horizontal", "3001"}, "single.txt");
    for (const char* steps : {"3000", "3001", "3002"}) EXPECT_EQ(run({"move", "horizontal", steps}).exit, 0);
    const std::string appended = session_of({"info"}, "appended.txt");  // a fourth session, of another kind
    const std::string text = boardtest::read_file(appended);
    std::vector<std::string> pids;
    for (std::size_t at = text.find("\tload\t"); at != std::string::npos; at = text.find("\tload\t", at + 1)) {
        const std::size_t start = text.rfind('\t', at - 1) + 1;
        pids.push_back(text.substr(start, text.find('/', start) - start));
    }
    ASSERT_EQ(pids.size(), 4u) << text;
    process_result r = run({"trace", "diff", appended, single});
    EXPECT_EQ(r.exit, 7) << r.out;
    for (const std::string& pick : {std::string("2"), std::string("0x2"), "pid=" + pids[1]}) {
        SCOPED_TRACE(pick);
        r = run({"trace", "diff", appended, single, "--session-a", pick});
        EXPECT_EQ(r.exit, 0) << r.out << r.err;
        r = run({"trace", "diff", single, appended, "--session-b=" + pick});
        EXPECT_EQ(r.exit, 0) << r.out << r.err;
    }
    r = run({"--json", "trace", "diff", appended, single, "--session-a", "3"});
    EXPECT_EQ(r.exit, 7) << r.out << r.err;
    EXPECT_NE(r.out.find("\"detail\":\"steps: 3002, 3001\""), std::string::npos) << r.out;

    // A session not in the file, or asked of a capture, is bad input.
    const std::string capture = (dir / "single.pcapng").string();
    ASSERT_EQ(run({"trace", single, "--pcap", capture}).exit, 0);
    const struct {
        std::vector<std::string> args;
        std::string message;
    } absent[] = {
        {{"trace", "diff", appended, single, "--session-a", "5"}, "'" + appended + "' has no session 5 (no load line 5)"},
        {{"trace", "diff", single, appended, "--session-b", "pid=1"}, "'" + appended + "' has no session of process 1"},
        {{"trace", "diff", capture, single, "--session-a", "1"}, "'" + capture + "' is a capture: it has no sessions to pick"},
    };
    for (const auto& c : absent) {
        SCOPED_TRACE(c.message);
        r = run(c.args);
        EXPECT_EQ(r.exit, 4) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(BoardctlTraceTest, DiffRefusesALimitOrASessionItCannotUse) {
    const std::string a = session_of({"move", "horizontal", "3000"}, "a.txt");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--limit", "0"}, "--limit must be a whole number from 1 to 1000, not '0'"},
        {{"--limit", "1001"}, "--limit must be a whole number from 1 to 1000"},
        {{"--limit", "-1"}, "--limit must be a whole number from 1 to 1000"},
        {{"--limit", "0x"}, "--limit must be a whole number"},
        {{"--limit", "ten"}, "--limit must be a whole number"},
        {{"--limit", "99999999999999999999999"}, "--limit must be a whole number"},
        {{"--limit=", ""}, "--limit"},
        {{"--limit", "2", "--limit", "3"}, ""},
        {{"--session-a", "0"}, "--session-a takes a session number from 1 or pid=P, not '0'"},
        {{"--session-a", "-2"}, "--session-a takes a session number from 1 or pid=P"},
        {{"--session-b", "pid="}, "--session-b pid=P needs a process id from 0 to 4294967295"},
        {{"--session-b", "pid=-1"}, "--session-b pid=P needs a process id"},
        {{"--session-b", "pid=4294967296"}, "--session-b pid=P needs a process id"},
        {{"--session-b", "pid 12"}, "--session-b takes a session number"},
        {{"--session-a", "1", "--session-a", "2"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"trace", "diff", a, a};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.args[0] == "--limit=") args.resize(args.size() - 1);
        SCOPED_TRACE(args.back());
        const process_result r = run(args);
        EXPECT_EQ(r.exit, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Within the range, in decimal or hexadecimal.
    for (const char* limit : {"1", "1000", "0x3E8", "010"}) EXPECT_EQ(run({"trace", "diff", a, a, "--limit", limit}).exit, 0) << limit;
}

// A repeat count of ten million on a 512-byte write is gigabytes of capture: refused before the
// file is made, with the reason and the exit code of a file, in the memory of a small machine.
TEST_F(BoardctlTraceTest, ACaptureTooLargeToReadBackIsRefused) {
    std::string bytes = "5A";
    for (int i = 1; i < 512; ++i) bytes += " 5A";
    const std::string session = file("huge.txt", "2026-12-15T06:36:32.956373Z\t7/7\tdriver\t222059\tB9\t0105\tW\t512\t" +
                                                     bytes + "\tok\tx10000000\n");
    const std::string capture = (dir / "huge.pcapng").string();
    const process_result r = run_limited(65536, {"trace", session, "--pcap", capture});
    EXPECT_EQ(r.exit, 4);
    EXPECT_NE(r.err.find("\nboardctl: cannot write '" + capture +
                         "': the session's 10000000 control transfers take more than 1073741824 bytes, the most one "
                         "capture may take\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(capture));
}

TEST_F(BoardctlTraceTest, WhatIsNeitherATraceNorACaptureIsExitFour) {
    const struct {
        std::vector<std::string> args;
        int exit;
        std::string message;
    } cases[] = {
        {{"trace", file("notes.txt", "root:x:0:0\n")}, 4, "cannot read '" + (dir / "notes.txt").string() + "'"},
        {{"trace", (dir / "missing.txt").string()}, 4, "No such file or directory"},
        {{"trace", dir.string()}, 4, "cannot read"},
        {{"trace"}, 2, "trace needs a trace file or a capture"},
        {{"trace", "diff", (dir / "missing.txt").string()}, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const process_result r = run(c.args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace

// ---- boardctl check: a host program run under the simulated board's host checks -----------------

namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST_F(BoardctlTest, CheckRunsAHostAndReportsItsMistakesWithExitCode8) {
    // fault_host's steps: a speed beyond the speed byte, a 9-bit register value, a close with the
    // motors moving. The user's own settings apply too (the virtual clock here).
    settings("clock = virtual\nmachine_mode = 0xB5\n");
    const process_result r = run({"check", "--", FAULT_HOST_PATH, "open", "move", "300", "100", "write", "0x30",
                                  "0x1FF", "close"});
    EXPECT_EQ(r.exit, 8) << r.err;
    EXPECT_EQ(r.out,
              "open -> 1 failure=0 error=0 slot=open\n"
              "move -> 1 failure=0 error=0 slot=open\n"
              "write -> 1 failure=0 error=0 slot=open\n"
              "close -> 1 failure=0 error=0 slot=closed\n"
              "host checks: 3 mistakes\n"
              "  cpu_usb_motor_move: speed 300 is outside 0 to 255: the board receives its low 8 bits as the speed "
              "byte\n"
              "  cpu_usb_write_register: value 511 is outside 0 to 255: the board receives its low 8 bits\n"
              "  close_usb_board: the board was closed with its motors moving (stop them first)\n");
    EXPECT_NE(r.err.find("boardctl: the program made mistakes the simulated board reports (its own exit code: 0)"),
              std::string::npos)
        << r.err;
    // The program's trace went to check's own temporary file: the user's holds boardctl's own load
    // line at most, and none of the program's calls.
    const std::string user_trace = boardtest::read_file((dir / "trace.txt").string());
    EXPECT_EQ(user_trace.find("\tcall\t"), std::string::npos) << user_trace;
    EXPECT_EQ(user_trace.find("host check"), std::string::npos) << user_trace;
}

TEST_F(BoardctlTest, CheckEndsWithTheProgramsExitCodeWhenTheBoardSawNoMistake) {
    struct exit_case {
        std::vector<std::string> steps;
        int exit;
    };
    // fault_host ends with 2 at a step it does not know, after the steps before it ran.
    for (const exit_case& c : std::vector<exit_case>{{{"open", "close"}, 0}, {{"open", "close", "bogus"}, 2}}) {
        std::vector<std::string> args = {"--json", "check", "--", FAULT_HOST_PATH};
        args.insert(args.end(), c.steps.begin(), c.steps.end());
        const process_result r = run(args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_NE(r.out.find("{\"program_exit\":" + std::to_string(c.exit) + ",\"mistakes\":[],\"incomplete\":null}\n"),
                  std::string::npos)
            << r.out;
    }
    // A check_host = no of the user's gives way; a fault of the user's file still fires.
    settings("check_host = no\nfail_request = 1\n");
    const process_result r = run({"check", "--", FAULT_HOST_PATH, "open", "write", "0x30", "1", "move", "300", "1"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out,
              "open -> 1 failure=0 error=0 slot=open\n"
              "write -> 0 failure=2 error=31 slot=closed\n"
              "move -> 0 failure=1 error=0 slot=closed\n"
              "host checks: no mistakes found\n");
}

TEST_F(BoardctlTest, CheckRefusesWhatItCannotRunOrCheck) {
    struct refusal {
        std::vector<std::string> args;
        int exit;
        std::string error;
    };
    const std::vector<refusal> cases = {
        {{"check"}, 2, "boardctl: check needs a program to run (see 'boardctl help check')\n"},
        {{"check", "--", (dir / "no-such-program").string()}, 4,
         "boardctl: cannot run '" + (dir / "no-such-program").string() + "': No such file or directory\n"},
        {{"check", "--", "/bin/true"}, 3,
         "boardctl: the host checks did not run: '/bin/true' (exit code 0) did not use the simulator library, or the "
         "setting file has a mistake (see above)\n"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.args.back());
        const process_result r = run(c.args);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_EQ(r.err, c.error);
        EXPECT_EQ(r.out, "");
    }
    // A user's setting file that cannot be read is said before anything runs; one with a mistake
    // leaves the board on its defaults, without the checks, and check says so.
    settings_path = (dir / "missing.ini").string();
    const process_result missing = run({"check", "--", FAULT_HOST_PATH, "open"});
    EXPECT_EQ(missing.exit, 4);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("missing.ini"), std::string::npos) << missing.err;
    settings("clock = virtual\nbogus = 1\n");
    const process_result bad = run({"check", "--", FAULT_HOST_PATH, "open"});
    EXPECT_EQ(bad.exit, 3);
    EXPECT_NE(bad.err.find(settings_path + ": line 2: unknown setting 'bogus'"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("boardctl: the host checks did not run"), std::string::npos) << bad.err;
}

// Whatever setting file the simulator takes, check takes: one of the largest size the simulator
// reads (1 MiB) reaches the program as it is, with the checks on; one a byte larger is refused by
// both, each with its message.
TEST_F(BoardctlTest, CheckTakesEverySettingFileTheSimulatorTakes) {
    constexpr std::size_t kLargest = 1 << 20;
    std::string text = "clock = virtual\nmachine_mode = 0xB5\n";
    const std::string comment = "# a line of a long setting file\n";
    while (text.size() + comment.size() <= kLargest) text += comment;
    text += std::string(kLargest - text.size() - 1, '#') + "\n";
    ASSERT_EQ(text.size(), kLargest);
    settings(text);
    const process_result direct = run({"--json", "read", "0x0E"});
    EXPECT_EQ(direct.err, "");
    EXPECT_EQ(direct.out, "{\"register\":14,\"value\":181}\n");
    const process_result checked = run({"check", "--", FAULT_HOST_PATH, "open", "read", "0x0E", "close"});
    EXPECT_EQ(checked.exit, 0) << checked.err;
    EXPECT_EQ(checked.out,
              "open -> 1 failure=0 error=0 slot=open\n"
              "read value=181 -> 1 failure=0 error=0 slot=open\n"
              "close -> 1 failure=0 error=0 slot=closed\n"
              "host checks: no mistakes found\n");

    settings(text + "\n");
    const process_result larger = run({"--json", "read", "0x0E"});
    EXPECT_EQ(larger.out, "{\"register\":14,\"value\":0}\n");
    EXPECT_NE(larger.err.find("(larger than 1048576 bytes)"), std::string::npos) << larger.err;
    const process_result larger_checked = run({"check", "--", FAULT_HOST_PATH, "open"});
    EXPECT_EQ(larger_checked.exit, 4);
    EXPECT_EQ(larger_checked.out, "");
    EXPECT_NE(larger_checked.err.find("a setting file is at most 1 MiB"), std::string::npos) << larger_checked.err;
}

// Each kind of mistake is reported once, however often the program makes it.
TEST_F(BoardctlTest, CheckReportsEachKindOfMistakeOnce) {
    settings("clock = virtual\n");
    const process_result r = run({"check", "--", FAULT_HOST_PATH, "open", "repeat", "5", "length", "20000",
                                  "dma_begin", "dma_end", "dma_begin", "close"});
    EXPECT_EQ(r.exit, 8) << r.err;
    EXPECT_EQ(count_of(r.out, "cpu_usb_set_pic_length: length 20000"), 1u) << r.out;
    EXPECT_EQ(count_of(r.out, "cpu_usb_board_dma_begin: DMA begun before the FIFO reported prepared"), 1u) << r.out;
    EXPECT_EQ(count_of(r.out, "close_usb_board: a print pass was left without its DMA end"), 1u) << r.out;
    EXPECT_NE(r.out.find("host checks: 3 mistakes\n"), std::string::npos) << r.out;
}

// A check that could not see the whole run never says there were no mistakes: a program that
// leaves without unloading the library (by _exit, or a crash) and one whose trace could not be
// written (its files limited to 2048 bytes, as on a full disk) end it with exit 9, saying so. A
// mistake made before the end is listed, as one of those seen.
TEST_F(BoardctlTest, CheckSaysSoWhenItCouldNotSeeTheWholeRun) {
    settings("clock = virtual\n");
    const std::string mistake =
        "host checks: 1 mistake in the part of the run seen\n"
        "  cpu_usb_write_register: value 511 is outside 0 to 255: the board receives its low 8 bits\n";
    std::vector<std::string> many_writes = {"open"};
    for (int value = 0; value < 200; ++value)
        many_writes.insert(many_writes.end(), {"write", "0x30", std::to_string(value)});
    many_writes.insert(many_writes.end(), {"write", "0x30", "0x1FF", "close"});
    struct unseen {
        const char* name;
        std::vector<std::string> steps;
        bool full_disk;
        int program_exit;
        bool mistake_seen;
        std::string said;  // a piece of the line that says the run was not seen whole
    };
    const std::vector<unseen> cases = {
        {"_exit after a mistake", {"open", "write", "0x30", "0x1FF", "_exit", "0"}, false, 0, true,
         "did not end: the library was not unloaded"},
        {"_exit after no mistake", {"open", "close", "_exit", "3"}, false, 3, false,
         "did not end: the library was not unloaded"},
        {"a crash after a mistake", {"open", "write", "0x30", "0x1FF", "crash"}, false, 128 + SIGSEGV, true,
         "the program was ended by signal " + std::to_string(SIGSEGV) + " ("},
        {"a trace that could not be written", many_writes, true, 0, false, "or the trace could not be written"},
    };
    for (const unseen& c : cases) {
        SCOPED_TRACE(c.name);
        // The full disk: the host's files limited to 2048 bytes (dash's `ulimit -f 4`, in blocks of
        // 512) with SIGXFSZ ignored, so that a write past the limit fails; its own lines go to the
        // null device.
        std::vector<std::string> args = {"check", "--"};
        if (c.full_disk)
            args.insert(args.end(), {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 4 && exec \"$0\" \"$@\" >/dev/null"});
        args.push_back(FAULT_HOST_PATH);
        args.insert(args.end(), c.steps.begin(), c.steps.end());
        const process_result r = run(args);
        EXPECT_EQ(r.exit, 9) << r.err;
        EXPECT_EQ(r.out.find("no mistakes"), std::string::npos) << r.out;
        EXPECT_NE(("\n" + r.out).find("\nhost checks: the run was not seen whole: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(mistake) != std::string::npos, c.mistake_seen) << r.out;
        EXPECT_NE(r.err.find("boardctl: the host checks could not see the whole run, so they may have missed mistakes "
                             "(the program's exit code: " +
                             std::to_string(c.program_exit) + ")"),
                  std::string::npos)
            << r.err;
    }
    // In JSON, `incomplete` says why; it is null for a run seen whole.
    const process_result r =
        run({"--json", "check", "--", FAULT_HOST_PATH, "open", "write", "0x30", "0x1FF", "_exit", "0"});
    EXPECT_EQ(r.exit, 9) << r.err;
    const nlohmann::json json = nlohmann::json::parse(r.out.substr(r.out.find('{')));
    EXPECT_EQ(json["program_exit"], 0);
    EXPECT_EQ(json["mistakes"].size(), 1u) << r.out;
    ASSERT_TRUE(json["incomplete"].is_string()) << r.out;
    EXPECT_NE(json["incomplete"].get<std::string>().find("did not end"), std::string::npos) << r.out;
}

}  // namespace

// ---- The README's table of symptoms ---------------------------------------------------------------

namespace {

// The rows of the README's table of symptoms: each cell of a row, in order.
std::vector<std::vector<std::string>> symptom_rows() {
    const std::string readme = boardtest::read_file((fs::path(__FILE__).parent_path() / "../../README.md").string());
    std::vector<std::vector<std::string>> rows;
    const std::size_t at = readme.find("\n### Symptoms\n");
    if (at == std::string::npos) return rows;
    std::istringstream in(readme.substr(at));
    std::string line;
    bool in_table = false;
    while (std::getline(in, line)) {
        if (line.rfind("|---", 0) == 0) {
            in_table = true;
            continue;
        }
        if (!in_table) continue;
        if (line.rfind("| ", 0) != 0) break;
        std::vector<std::string> cells;
        std::istringstream split(line.substr(1));
        for (std::string cell; std::getline(split, cell, '|');) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

// The `quoted` pieces of a cell.
std::vector<std::string> quoted_pieces(const std::string& cell) {
    std::vector<std::string> pieces;
    for (std::size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
        const std::size_t close = cell.find('`', open + 1);
        if (close == std::string::npos) break;
        pieces.push_back(cell.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return pieces;
}

}  // namespace

// Each row of the table is made here from the simulated board's fault of its kind: a host program
// meets the fault with the trace on, and every quoted piece of the row's middle column is in the
// trace as boardctl tells it (or, for the simulator's own lines, in the file).
TEST_F(BoardctlTest, TheReadmesSymptomsAreWhatTheTracesOfTheirFaultsShow) {
    struct fault {
        const char* symptom;  // how the row begins
        const char* settings;
        std::vector<std::string> steps;  // fault_host's
    };
    const fault faults[] = {
        {"A print pass stops about 20 s", "fifo_never_prepares = yes\n", {"open", "reset_fifo", "fifo"}},
        {"Every call fails at once", "vanish_after_ms = 1\n", {"open", "repeat", "20", "read", "48", "open"}},
        {"One operation fails each time", "fail_register = 0x0B\n", {"open", "ink_state"}},
        {"Printed images are cut short", "", {"open", "length", "20000", "close"}},
        {"A pass prints garbage or nothing", "check_host = yes\n", {"open", "dma_begin", "dma_end", "close"}},
    };
    const std::vector<std::vector<std::string>> rows = symptom_rows();
    ASSERT_EQ(rows.size(), std::size(faults)) << "each row of the README's table of symptoms needs its fault here";
    for (const fault& f : faults) {
        SCOPED_TRACE(f.symptom);
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const auto& cells) { return cells[0].find(f.symptom) == 1; });
        ASSERT_NE(row, rows.end());
        ASSERT_GE(row->size(), 3u);
        const std::vector<std::string> pieces = quoted_pieces((*row)[1]);
        ASSERT_FALSE(pieces.empty());
        fs::remove(dir / "trace.txt");
        settings("clock = virtual\n"s + f.settings);
        boardtest::run_program(FAULT_HOST_PATH, f.steps, environment());
        const std::string trace_file = (dir / "trace.txt").string();
        const process_result told = run({"trace", trace_file});
        ASSERT_EQ(told.exit, 0) << told.err;
        const std::string shown = told.out + boardtest::read_file(trace_file);
        for (const std::string& piece : pieces) EXPECT_NE(shown.find(piece), std::string::npos) << piece << "\n" << told.out;
    }
}
