// The check group: runs a host program on the simulated board with its host checks on, and reports
// the mistakes the board saw. The program gets the user's own setting file as it is (when
// BOARDLINK_SIM_SETTINGS names one), BOARDLINK_SIM_CHECK_HOST=yes, which the simulator takes as a
// last `check_host = yes` line of that file, and BOARDLINK_TRACE naming a trace file in a private
// temporary folder; the checks' lines are read back from that trace. The file is not copied with a
// line added, so every file the simulator takes (up to its size limit) is checked as it is. Each
// process's checks begin with a banner and, when it unloads the library, end with a line of their
// end: a run in which one did not end (the program left by _exit or a signal, or the trace could not
// be written) was not seen whole, and is never called free of mistakes. Natively (Linux) only: the
// Windows build says so.
#include <algorithm>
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
constexpr const char* kChecksEndLine = "# boardlink simulator: host checks end";
constexpr const char* kInProcess = " in process ";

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

bool begins(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

// The process a banner or an end names after its prefix (" in process 1234:"); empty when it names
// none (a library that does not).
std::string named_process(const std::string& line, const char* prefix) {
    const std::size_t at = std::char_traits<char>::length(prefix);
    if (line.compare(at, std::char_traits<char>::length(kInProcess), kInProcess) != 0) return {};
    const std::size_t from = at + std::char_traits<char>::length(kInProcess);
    std::size_t to = from;
    while (to < line.size() && to - from < 10 && line[to] >= '0' && line[to] <= '9') ++to;
    return to > from && to < line.size() && line[to] == ':' ? line.substr(from, to - from) : std::string();
}

// What the program's trace shows of the checks.
struct checks_seen {
    bool on = false;  // they came on, in one process at least
    std::vector<std::string> mistakes;
    // The processes whose checks came on and did not end, in the order they came on (an empty name
    // for one whose banner names none: its checks can never be seen to end).
    std::vector<std::string> not_ended;
    bool cut = false;  // the trace ends inside a line: a write to it failed
};

checks_seen read_checks(const std::string& path) {
    checks_seen seen;
    std::ifstream trace(path, std::ios::binary);
    for (std::string line; std::getline(trace, line);) {
        if (trace.eof()) seen.cut = true;  // the last line has no line end
        if (begins(line, kChecksOnLine)) {
            seen.on = true;
            seen.not_ended.push_back(named_process(line, kChecksOnLine));
        } else if (begins(line, kChecksEndLine)) {
            const std::string process = named_process(line, kChecksEndLine);
            const auto at = std::find(seen.not_ended.begin(), seen.not_ended.end(), process);
            // An end of checks that never came on in that process (a child the program forked) ends nothing.
            if (!process.empty() && at != seen.not_ended.end()) seen.not_ended.erase(at);
        } else if (begins(line, kCheckLine)) {
            seen.mistakes.push_back(line.substr(std::char_traits<char>::length(kCheckLine)));
        }
    }
    return seen;
}

// Why the run was not seen whole, in a line; empty when it was: every process's checks ended and
// the trace is whole.
std::string why_not_whole(const checks_seen& seen, const std::string& signal_ended) {
    if (seen.not_ended.empty() && !seen.cut) return {};
    std::vector<std::string> named;
    bool unnamed = false;
    for (const std::string& process : seen.not_ended) {
        if (process.empty()) unnamed = true;
        else named.push_back(process);
    }
    std::string why;
    const auto add = [&why](const std::string& part) { why += (why.empty() ? "" : "; ") + part; };
    if (!signal_ended.empty()) add("the program was ended by " + signal_ended);
    if (seen.cut) add("the trace ends inside a line: a write to it failed");
    if (!named.empty()) {
        std::string processes = named.size() == 1 ? "process " : "processes ";
        for (std::size_t i = 0; i < named.size(); ++i)
            processes += (i == 0 ? "" : i + 1 == named.size() ? " and " : ", ") + named[i];
        add("the checks in " + processes +
            " did not end: the library was not unloaded (the program left by _exit, crashed or was killed) or the "
            "trace could not be written");
    }
    if (unnamed) add("the simulator library does not say where its checks end (an older one?)");
    return why;
}

void run_check(session& s, const check_arguments& a) {
    if (!can_run_programs()) usage_error("check runs a program on the simulated board natively (Linux) only");
    if (a.program.empty() || a.program[0].empty()) usage_error("check needs a program to run");
    std::string settings_path;
    if (const char* named = std::getenv("BOARDLINK_SIM_SETTINGS"); named != nullptr && named[0] != '\0')
        settings_path = user_settings(named);
    const private_folder folder;
    const std::string trace_path = folder.file("trace.txt");

    std::string signal_ended;
    std::string error;
    // The checks come on as a last line of the user's file would: over a check_host line of it.
    const int program_exit = run_and_wait(a.program,
                                          {{"BOARDLINK_SIM_SETTINGS", settings_path},
                                           {"BOARDLINK_SIM_CHECK_HOST", "yes"},
                                           {"BOARDLINK_TRACE", trace_path}},
                                          signal_ended, error);
    if (program_exit < 0) fail(kFileError, "cannot run " + quoted(a.program[0]) + ": " + error);
    if (interrupted()) fail(kInterrupted, "interrupted");

    const checks_seen seen = read_checks(trace_path);
    const std::vector<std::string>& mistakes = seen.mistakes;
    if (!seen.on)
        fail(kNoBoard, "the host checks did not run: " + quoted(a.program[0]) + " (exit code " +
                           std::to_string(program_exit) + ") did not use the simulator library" +
                           (seen.cut ? ", its trace could not be written" : "") +
                           ", or the setting file has a mistake (see above)");
    // A run not seen whole may hold mistakes the checks never saw: it is never called free of them.
    const std::string not_whole = why_not_whole(seen, signal_ended);

    if (s.json()) {
        nlohmann::ordered_json json = nlohmann::ordered_json::object();
        json["program_exit"] = program_exit;
        json["mistakes"] = mistakes;
        json["incomplete"] = not_whole.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(not_whole);
        write_output(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    } else {
        const std::string count = std::to_string(mistakes.size()) + (mistakes.size() == 1 ? " mistake" : " mistakes");
        std::string text;
        if (!not_whole.empty()) {
            if (!mistakes.empty()) text = "host checks: " + count + " in the part of the run seen\n";
        } else {
            text = mistakes.empty() ? "host checks: no mistakes found\n" : "host checks: " + count + "\n";
        }
        for (const std::string& mistake : mistakes) text += "  " + shown(mistake) + "\n";
        if (!not_whole.empty()) text += "host checks: the run was not seen whole: " + not_whole + "\n";
        write_output(text);
    }
    if (!not_whole.empty())
        fail(kRunNotSeenWhole, "the host checks could not see the whole run, so they may have missed mistakes (the "
                               "program's exit code: " +
                                   std::to_string(program_exit) + ")");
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
        "board saw mistakes, or 9 when the run was not seen whole: the program left without unloading the library "
        "(by _exit, a crash or a signal), so that its checks never ended, or their trace could not be written; the "
        "mistakes seen are listed, but there may be more. The program runs with no shell: its arguments reach it as "
        "they are. Natively (Linux) only.");
    auto a = std::make_shared<check_arguments>();
    command->add_option("PROGRAM", a->program, "the program and its arguments, after --")->type_name("");
    command->callback([&s, a] { run_check(s, *a); });
}
