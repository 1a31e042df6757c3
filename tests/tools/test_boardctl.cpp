// boardctl end to end: the built program run as a service engineer runs it, on the simulator
// library, with the board's settings in a file of the test's own. Checks output, --json, exit
// codes and bad input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct result {
    int exit = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class BoardctlTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("boardctl-test-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        // A board that is quick enough for real time: a move of a few thousand steps takes ms.
        settings("clock = real\nmachine_mode = 0xB5\nkey_state = 0x02\nsteps_per_speed_second = 100000\n"
                 "fifo_prepare_ms = 2\ncleaning_ms = 50\n");
    }
    void TearDown() override { fs::remove_all(dir); }

    void settings(const std::string& text) {
        std::ofstream(dir / "board.ini") << text;
        settings_path = (dir / "board.ini").string();
    }

    // Runs boardctl with these arguments on the board of `settings_path`, tracing to trace.txt.
    result run(const std::vector<std::string>& args) {
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "BOARDLINK_", 10) != 0) env_text.emplace_back(*e);
        env_text.push_back("BOARDLINK_SIM_SETTINGS=" + settings_path);
        env_text.push_back("BOARDLINK_TRACE=" + (dir / "trace.txt").string());
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);

        std::vector<std::string> argv_text{BOARDCTL_PATH};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);

        const std::string out_path = (dir / "out.txt").string(), err_path = (dir / "err.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        result r;
        if (posix_spawn(&pid, BOARDCTL_PATH, &actions, nullptr, argv.data(), env.data()) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        r.out = slurp(out_path);
        r.err = slurp(err_path);
        return r;
    }

    // The driver lines of the trace, without their time, thread and kind.
    std::vector<std::string> trace() {
        std::istringstream lines(slurp(dir / "trace.txt"));
        std::vector<std::string> result;
        const std::string kind = "\tdriver\t";
        for (std::string line; std::getline(lines, line);)
            if (const auto at = line.find(kind); at != std::string::npos) result.push_back(line.substr(at + kind.size()));
        return result;
    }

    bool traced(const std::string& line) {
        for (const auto& l : trace())
            if (l == line) return true;
        return false;
    }

    fs::path dir;
    std::string settings_path;
};

TEST_F(BoardctlTest, InfoShowsTheBoardForPeopleAndForScripts) {
    const result human = run({"info"});
    EXPECT_EQ(human.exit, 0) << human.err;
    EXPECT_NE(human.out.find("port version           20141107\n"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("machine mode           0xB5\n"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("  machine version      5\n"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("key state              0x02\n"), std::string::npos) << human.out;
    EXPECT_EQ(human.err, "");

    const result json = run({"--json", "info"});
    EXPECT_EQ(json.exit, 0);
    EXPECT_EQ(json.out,
              "{\"port_version\":20141107,\"machine_mode\":181,\"language_mode\":1,\"machine_length\":1,"
              "\"picture_exchange\":true,\"machine_version\":5,\"printer_ready\":1,\"key_state\":2}\n");
}

TEST_F(BoardctlTest, ReadAndWriteRegistersTestRegistersAndParameters) {
    result r = run({"--json", "read", "0x0E"});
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

TEST_F(BoardctlTest, MoveWaitsForItsEnd) {
    const result r = run({"--json", "move", "horizontal", "3000", "--speed", "200", "--wait"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"motor\":\"horizontal\",\"steps\":3000,\"speed\":200,\"direction\":\"forward\",\"seconds\":", 0),
              0u)
        << r.out;
    EXPECT_TRUE(traced("222059\tB8\t0000\tW\t7\t0B CE 00 00 00 5F 00\tok"));  // 11 units, 11 x 200 / 23
    EXPECT_TRUE(traced("222059\tB8\t0003\tR\t1\t00\tok"));                     // polled to the end
}

TEST_F(BoardctlTest, AMoveThatOutlastsItsTimeoutStopsTheMotors) {
    settings("clock = real\nsteps_per_speed_second = 1\n");
    const result r = run({"move", "z", "100000", "--wait", "--timeout=1"});
    EXPECT_EQ(r.exit, 5);
    EXPECT_EQ(r.err, "boardctl: the move did not end within 1 s; both motors were stopped\n");
    EXPECT_EQ(trace().back(), "222059\tB8\t0002\tW\t1\t44\tok");
}

TEST_F(BoardctlTest, PrintRunsAWholePassThroughTheSharedBuffer) {
    std::ofstream(dir / "image.raw", std::ios::binary) << std::string(1000, '\x5A');
    const result r = run({"--json", "print", (dir / "image.raw").string(), "--chunk=300"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("\"bytes\":1000,\"chunks\":4,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"page_number\":4,\"print_number\":4}"), std::string::npos) << r.out;
    int dma_ends = 0;
    for (const auto& line : trace()) dma_ends += line.rfind("222090", 0) == 0;
    EXPECT_EQ(dma_ends, 4);
    EXPECT_TRUE(traced("222059\tB8\t0017\tW\t10\tE8 03 D0 07 B8 0B A0 0F 88 13\tok"));
}

TEST_F(BoardctlTest, HeadsLampPumpAndCleaning) {
    result r = run({"--json", "heads", "get", "temperature", "--count", "12"});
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

TEST_F(BoardctlTest, BadInputGivesOneLineAndItsExitCode) {
    std::ofstream(dir / "empty.raw");
    const struct {
        std::vector<std::string> args;
        int exit;
        std::string err;
    } cases[] = {
        {{"frobnicate"}, 2, "boardctl: unknown command 'frobnicate' (see 'boardctl help')\n"},
        {{"read", "300"}, 2, "boardctl: a register must be a whole number from 0 to 255, not '300' (see 'boardctl help')\n"},
        {{"read", "0x0G"}, 2, "boardctl: a register must be a whole number from 0 to 255, not '0x0G' (see 'boardctl help')\n"},
        {{"write", "0x81"}, 2, "boardctl: usage: boardctl write REGISTER VALUE (see 'boardctl help')\n"},
        {{"move", "sideways", "10"}, 2, "boardctl: the motor is horizontal, vertical or z, not 'sideways' (see 'boardctl help')\n"},
        {{"move", "z", "10", "--speed"}, 2, "boardctl: --speed needs a value (see 'boardctl help')\n"},
        {{"stop", "--fast"}, 2, "boardctl: unknown option --fast (see 'boardctl help')\n"},
        {{"lamp", "left", "4"}, 2, "boardctl: the lamp level must be a whole number from 0 to 3, not '4' (see 'boardctl help')\n"},
        {{"heads", "set", "params", "1", "2"}, 2, "boardctl: give 6, 12 or 24 parameter values, not 2 (see 'boardctl help')\n"},
        {{"print", (dir / "missing.raw").string()}, 4,
         "boardctl: cannot read '" + (dir / "missing.raw").string() + "': No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const result r = run(c.args);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(BoardctlTest, NoBoardIsExitThree) {
    settings("present = no\n");
    const result r = run({"info"});
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(r.err, "boardctl: no board: \\\\.\\EZUSB-0 cannot be opened, or the board refused the opening write\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(BoardctlTest, EveryCommandHasHelp) {
    for (const char* command : {"info", "read", "write", "move", "stop", "heads", "lamp", "pump", "clean", "print"}) {
        SCOPED_TRACE(command);
        const result flag = run({command, "--help"});
        EXPECT_EQ(flag.exit, 0);
        EXPECT_EQ(flag.out.rfind(std::string("usage: boardctl ") + command, 0), 0u) << flag.out;
        const result word = run({"help", command});
        EXPECT_EQ(word.out, flag.out);
    }
    const result general = run({"--help"});
    EXPECT_EQ(general.exit, 0);
    EXPECT_NE(general.out.find("exit codes:"), std::string::npos);
    EXPECT_EQ(run({}).exit, 2);  // no command at all
    EXPECT_TRUE(trace().empty());  // help never opens the board
}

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
        const result r = run({"--json", "read", "0x0E"});
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(r.out, "{\"register\":14,\"value\":0}\n");  // the default machine mode
        EXPECT_EQ(r.err.rfind("boardlink simulator: " + settings_path + ": " + c.message, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("boardlink simulator: using the default settings\n"), std::string::npos) << r.err;
    }
    settings_path = (dir / "nowhere.ini").string();
    const result missing = run({"--json", "read", "0x0E"});
    EXPECT_EQ(missing.exit, 0);
    EXPECT_EQ(missing.err, "boardlink simulator: cannot read the settings file '" + settings_path +
                               "' (No such file or directory)\nboardlink simulator: using the default settings\n");
}

}  // namespace
