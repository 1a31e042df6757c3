// What every command of boardctl shares: the exit codes and errors, the report a command fills
// (printed for people, or as one JSON object), and the session: the library and the one link to
// the board, opened when a command first needs it. A single command runs in a session of its own;
// `boardctl shell` runs many commands in one session, on one open board.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board_api.h"

namespace CLI {
class App;
}

// Exit codes: what failed.
enum exit_code : int {
    kOk = 0,
    kBoardFailed = 1,  // a request failed; the library closed the link
    kUsage = 2,        // unknown command, bad or out-of-range argument
    kNoBoard = 3,      // the library cannot be loaded or the board cannot be opened
    kFileError = 4,    // a file cannot be read
    kTimedOut = 5,     // a move did not end in time (both motors were stopped)
    kInterrupted = 6,  // Ctrl-C or a termination request (a move waited for was stopped)
    kSessionsDiffer = 7,  // trace diff: the two sessions' requests part
};

struct tool_error {
    int code;
    std::string message;
};

[[noreturn]] void fail(int code, const std::string& message);
[[noreturn]] void usage_error(const std::string& message);

std::string hex_byte(unsigned value);

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

enum class input_kind {
    stream,        // anything that reads: a file, a FIFO, a device
    regular_file,  // a file with a fixed size
};

// Opens a file the user named, for reading; exit 4 with the reason when it cannot be: missing,
// unreadable, a directory (`what` says what it should have been: "a script"), or, for a
// regular_file, anything else without a fixed size, refused before it is opened (opening a FIFO
// would wait for a writer).
file_handle open_input(const std::string& path, const std::string& what, input_kind kind);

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
