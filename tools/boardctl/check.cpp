// The check group: runs a host program on the simulated board with its host checks on, and reports
// the mistakes the board saw. The program gets the user's own setting file as it is (when
// BOARDLINK_SIM_SETTINGS names one), BOARDLINK_SIM_CHECK_HOST=yes, which the simulator takes as a
// last `check_host = yes` line of that file, and BOARDLINK_TRACE naming a trace file in a private
// temporary folder; the checks' lines are read back from that trace. The file is not copied with a
// line added, so every file the simulator takes (up to its size limit) is checked as it is.
// Natively (Linux) only: the Windows build says so.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "board_api.h"
#include "command_line.h"
#include "commands.h"

namespace {

// A setting file is a page of text; the simulator refuses one larger than this too.
constexpr std::size_t kMostSettingBytes = 1 << 20;
constexpr const char* kCheckLine = "# boardlink simulator: host check: ";
constexpr const char* kChecksOnLine = "# boardlink simulator: host checks on";

struct check_arguments {
    std::vector<std::string> program;
};

// The temporary folder and what is in it, gone when the command ends, however it ends.
class private_folder {
public:
    private_folder() {
        std::string error;
        path_ = make_private_folder(error);
        if (path_.empty()) fail(kFileError, error);
    }
    ~private_folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    private_folder(const private_folder&) = delete;
    private_folder& operator=(const private_folder&) = delete;
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The user's setting file, as the program is to find it (an absolute path: the program may change
// its folder before it loads the library). A missing, unreadable or oversized one fails here, not
// silently in the program; what it says is the simulator's to judge, with its own line numbers.
std::string user_settings(const std::string& path) {
    const input_file file = open_input(path, "a setting file", "BOARDLINK_SIM_SETTINGS");
    if (file.size() > kMostSettingBytes)
        fail(kFileError, "cannot read " + quoted(path) + ": a setting file is at most 1 MiB");
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

void run_check(session& s, const check_arguments& a) {
    if (!can_run_programs()) usage_error("check runs a program on the simulated board natively (Linux) only");
    if (a.program.empty() || a.program[0].empty()) usage_error("check needs a program to run");
    std::string settings_path;
    if (const char* named = std::getenv("BOARDLINK_SIM_SETTINGS"); named != nullptr && named[0] != '\0')
        settings_path = user_settings(named);
    const private_folder folder;
    const std::string trace_path = folder.file("trace.txt");

    std::string error;
    // The checks come on as a last line of the user's file would: over a check_host line of it.
    const int program_exit = run_and_wait(a.program,
                                          {{"BOARDLINK_SIM_SETTINGS", settings_path},
                                           {"BOARDLINK_SIM_CHECK_HOST", "yes"},
                                           {"BOARDLINK_TRACE", trace_path}},
                                          error);
    if (program_exit < 0) fail(kFileError, "cannot run " + quoted(a.program[0]) + ": " + error);
    if (interrupted()) fail(kInterrupted, "interrupted");

    bool checked = false;
    std::vector<std::string> mistakes;
    std::ifstream trace(trace_path, std::ios::binary);
    for (std::string line; std::getline(trace, line);) {
        if (line.rfind(kChecksOnLine, 0) == 0) checked = true;
        if (line.rfind(kCheckLine, 0) == 0) mistakes.push_back(line.substr(std::char_traits<char>::length(kCheckLine)));
    }
    if (!checked)
        fail(kNoBoard, "the host checks did not run: " + quoted(a.program[0]) + " (exit code " +
                           std::to_string(program_exit) +
                           ") did not use the simulator library, or the setting file has a mistake (see above)");

    if (s.json()) {
        nlohmann::ordered_json json = nlohmann::ordered_json::object();
        json["program_exit"] = program_exit;
        json["mistakes"] = mistakes;
        write_output(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    } else {
        std::string text = mistakes.empty() ? "host checks: no mistakes found\n"
                                            : "host checks: " + std::to_string(mistakes.size()) +
                                                  (mistakes.size() == 1 ? " mistake\n" : " mistakes\n");
        for (const std::string& mistake : mistakes) text += "  " + shown(mistake) + "\n";
        write_output(text);
    }
    if (!mistakes.empty())
        fail(kHostMistakes, "the program made mistakes the simulated board reports (its own exit code: " +
                                std::to_string(program_exit) + ")");
    if (program_exit != 0) fail(program_exit, "");
}

}  // namespace

void add_check_commands(CLI::App& app, session& s) {
    CLI::App* command = add_command(
        app, "check", "check -- PROGRAM [ARGS...]",
        "Run a host program on the simulated board with its host checks on (BOARDLINK_SIM_CHECK_HOST=yes, over "
        "the setting file BOARDLINK_SIM_SETTINGS names, if any) and a trace in a temporary folder; wait for it, then "
        "list the mistakes the board saw: values the board receives cut, a copy larger than the shared buffer, DMA "
        "begun before the FIFO reported prepared, a pass left without its DMA end, motors left moving at close, a "
        "polling loop with no pause. Exit code: the program's own (128 + a signal that ended it), or 8 when the "
        "board saw mistakes. The program runs with no shell: its arguments reach it as they are. Natively (Linux) "
        "only.");
    auto a = std::make_shared<check_arguments>();
    command->add_option("PROGRAM", a->program, "the program and its arguments, after --")->type_name("");
    command->callback([&s, a] { run_check(s, *a); });
}
