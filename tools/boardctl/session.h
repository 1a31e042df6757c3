// What every command of boardctl shares: the exit codes and errors, the report a command fills
// (printed for people, or as one JSON object), and the session: the library and the one link to
// the board, opened when a command first needs it. A single command runs in a session of its own;
// `boardctl shell` runs many commands in one session, on one open board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board_api.h"

namespace CLI {
class App;
}

// Exit codes: what failed. kExitCodes says each in words, for the help and the README.
enum exit_code : int {
    kOk = 0,
    kBoardFailed = 1,  // a request failed; the library closed the link
    kUsage = 2,        // unknown command, bad or out-of-range argument
    kNoBoard = 3,      // the library cannot be loaded or the board cannot be opened
    kFileError = 4,    // a file cannot be read, or standard output cannot be written
    kTimedOut = 5,     // a move did not end in time (both motors were stopped)
    kInterrupted = 6,  // Ctrl-C or a termination request (a move waited for was stopped)
    kSessionsDiffer = 7,  // trace diff: the two sessions' requests part
    kHostMistakes = 8,    // check: the simulated board saw the host program's mistakes
    kRunNotSeenWhole = 9,  // check: the checks could not see the whole run (they may have missed mistakes)
};

struct exit_code_meaning {
    int code;
    const char* meaning;
};
// Every exit code, in order, as `boardctl help` lists them.
inline constexpr exit_code_meaning kExitCodes[] = {
    {kOk, "done"},
    {kBoardFailed, "the board failed a request (the library closed the link)"},
    {kUsage, "bad usage: an unknown command, a bad or out-of-range argument"},
    {kNoBoard, "no board, or no library"},
    {kFileError, "a file cannot be read, or standard output cannot be written"},
    {kTimedOut, "a move did not end within its timeout (both motors were stopped)"},
    {kInterrupted, "interrupted: Ctrl-C or a termination request"},
    {kSessionsDiffer, "trace diff: the two sessions differ"},
    {kHostMistakes, "check: the simulated board saw the program's mistakes"},
    {kRunNotSeenWhole, "check: the run was not seen whole (mistakes may be missing)"},
};
static_assert(std::size(kExitCodes) == kRunNotSeenWhole + 1, "every exit code has its words");
static_assert([] {
    for (std::size_t i = 0; i < std::size(kExitCodes); ++i)
        if (kExitCodes[i].code != static_cast<int>(i)) return false;
    return true;
}(), "the exit codes are listed in order");

struct tool_error {
    int code;
    std::string message;
};

[[noreturn]] void fail(int code, const std::string& message);
[[noreturn]] void usage_error(const std::string& message);

std::string hex_byte(unsigned value);

// Text from outside (an argument, a file name, a line of a script) as it may be shown on a
// terminal: control bytes (a newline and an escape among them, and the C1 controls written in
// UTF-8), and bytes that are not UTF-8, as \xNN; the rest as it is.
std::string shown(const std::string& text);
// shown() in single quotes: 'like this'.
std::string quoted(const std::string& text);

// "boardctl: <message>" on stderr. Every line of the message goes through shown(), so that text
// from outside that a message carries cannot steer the terminal, wherever it came from.
void print_error(const std::string& message);

// Writes to standard output (through stdio), noting why, should the write fail.
void write_output(const std::string& text);

// Flushes standard output and tells whether all that was written to it arrived. nullopt when it
// did; otherwise exit 4, "cannot write to standard output: <reason>" (a full disk, a closed or
// broken pipe), or exit 6 when an interrupt broke the write. A stream that failed once stays
// failed. With `close`, as the program ends, standard output is closed too, and a failing close
// counts.
std::optional<tool_error> output_failure(bool close = false);

// A file opened for reading, closed when it goes.
class input_file {
public:
    input_file(int descriptor, unsigned long long size) : fd_(descriptor), size_(size) {}
    ~input_file() {
        if (fd_ >= 0) close_input(fd_);
    }
    input_file(input_file&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
    input_file& operator=(input_file&&) = delete;
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;

    int fd() const { return fd_; }
    unsigned long long size() const { return size_; }

private:
    int fd_;
    unsigned long long size_;
};

// Opens a regular file the user named, for reading, and gives its size; exit 4 with the reason when
// it cannot be: missing, unreadable, a directory (`what` says what it should have been: "a
// script"), or anything else without a fixed size (a FIFO, a device), which is refused without
// being waited on. An empty name is bad usage (exit 2): `argument` names it ("the script file").
input_file open_input(const std::string& path, const std::string& what, const std::string& argument);

// What a command reports: each entry has a label for people and a key and value for JSON.
class report {
public:
    void number(const std::string& label, const std::string& key, long long value);
    void byte(const std::string& label, const std::string& key, unsigned value);
    void text(const std::string& label, const std::string& key, const std::string& value);
    void flag(const std::string& label, const std::string& key, bool value);
    void seconds(const std::string& label, const std::string& key, double value);
    void numbers(const std::string& label, const std::string& key, const std::vector<long long>& values);
    void bytes(const std::string& label, const std::string& key, const std::vector<uint8_t>& values);

    // Aligned "label  value" lines, or one JSON object on one line. Text that is not UTF-8 (a file
    // name in another encoding) shows in JSON with U+FFFD for each bad byte: the line stays JSON.
    void print(bool json) const;
    bool empty() const { return rows_.empty(); }

private:
    struct row {
        std::string label, human;
    };
    std::vector<row> rows_;
    nlohmann::ordered_json json_ = nlohmann::ordered_json::object();
};

class session;
// Registers every command group on a command line; a shell builds a fresh command line per line.
using command_table = void (*)(CLI::App&, session&);

class session {
public:
    explicit session(command_table table) : commands_(table) {}
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    command_table commands() const { return commands_; }

    // Starts a command: an empty report, and the board may be opened once more if it is closed.
    void begin_command(bool json);
    report& out() { return out_; }
    bool json() const { return json_; }

    // --json for every command of a shell session.
    bool json_by_default = false;
    // True while a shell runs: a shell does not start inside a shell.
    bool in_shell = false;

    // The library, loaded on first use; exit 3 when it cannot be.
    const board_api& api();
    // The slot of the open board. The board is opened when a command first asks for it; exit 3 when
    // there is none. After a failure closed it, the next command opens it again.
    intptr_t* slot();

    // Checks the result of an export: 0 is a failure, the library then closed the link.
    void check(int32_t result, const std::string& what);
    // For exports whose 0 may also be a clear bit: the cleared slot tells a failure.
    void check_open(const std::string& what);

private:
    command_table commands_;
    board_api api_;
    bool loaded_ = false;
    intptr_t slot_ = 0;
    bool opened_this_command_ = false;
    report out_;
    bool json_ = false;
};
