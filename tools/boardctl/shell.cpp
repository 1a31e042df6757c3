// The shell: many commands in one process, on one open board, so that what one command sets
// (printhead parameters, a key state cleared) is there for the next. Lines are typed at a prompt
// or read from a script (a file, or standard input when it is not a terminal).
//
// A line is a command as it follows "boardctl" on a command line. Words are separated by blanks;
// '...' or "..." keep blanks and '#' in a word (no escapes inside, so Windows paths stay as they
// are); a word that begins with '#' starts a comment. `exit` or `quit` ends the session, as does
// the end of the input.
//
// Errors are reported with their line number. A script stops at its first failing line and ends
// with that line's exit code; with --keep-going, and always at a prompt, the session goes on and
// ends with the exit code of the first line that failed. After a board failure the library has
// closed the link; the next command that needs the board opens it again. An interrupt (Ctrl-C, a
// termination request) ends the session with exit code 6, after the command it interrupted has
// stopped what it drives. A line longer than the limit is not read to its end, and output that
// cannot be written is lost for every later line: either ends the session, --keep-going or not.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <CLI/CLI.hpp>

#include "command_line.h"
#include "commands.h"

namespace {

// A line longer than this is not a command: a write of 65535 bytes in hex fits with room to spare.
constexpr std::size_t kMostLineBytes = 1 << 20;
// A script file larger than this is not a script; read no further than this either, should the
// file grow while it is read.
constexpr unsigned long long kMostScriptBytes = 64ull << 20;

enum class line_status { ok, end, too_long, too_large, failed, interrupted };

// The lines of a script or of standard input, read a block at a time through read_input(), so
// that an interrupt ends a wait for the next line at once.
class line_reader {
public:
    line_reader(int fd, unsigned long long most_bytes) : fd_(fd), most_bytes_(most_bytes) {}

    // The next line without its end (LF or CR LF). A line that outgrows the limit is not read to
    // its end: what follows it cannot be told from the next line. Nor is more than `most_bytes`
    // read. `error` is errno for `failed`.
    line_status next(std::string& line, int& error) {
        line.clear();
        for (;;) {
            const std::size_t end = block_.find('\n', at_);
            const std::size_t take = (end == std::string::npos ? block_.size() : end) - at_;
            if (line.size() + take > kMostLineBytes) return line_status::too_long;
            line.append(block_, at_, take);
            if (end != std::string::npos) {
                at_ = end + 1;
                break;
            }
            block_.clear();
            at_ = 0;
            if (ended_) {
                if (line.empty()) return line_status::end;
                break;
            }
            if (read_ > most_bytes_) return line_status::too_large;
            block_.resize(kBlockBytes);
            const long got = read_input(fd_, block_.data(), block_.size());
            if (got < 0) {
                error = errno;
                block_.clear();
                return error == EINTR ? line_status::interrupted : line_status::failed;
            }
            block_.resize(static_cast<std::size_t>(got));
            read_ += static_cast<unsigned long long>(got);
            ended_ = got == 0;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line_status::ok;
    }

private:
    static constexpr std::size_t kBlockBytes = 65536;
    int fd_;
    unsigned long long most_bytes_;
    unsigned long long read_ = 0;
    std::string block_;
    std::size_t at_ = 0;
    bool ended_ = false;
};

// Splits a line into words; false with a reason when it cannot be.
bool split_words(const std::string& line, std::vector<std::string>& words, std::string& error) {
    if (line.find('\0') != std::string::npos) {
        error = "a NUL byte is not text";
        return false;
    }
    std::size_t at = 0;
    for (;;) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at >= line.size() || line[at] == '#') return true;
        std::string word;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') {
            const char c = line[at++];
            if (c != '"' && c != '\'') {
                word.push_back(c);
                continue;
            }
            const std::size_t close = line.find(c, at);
            if (close == std::string::npos) {
                error = std::string("the quote ") + c + " is not closed";
                return false;
            }
            word.append(line, at, close - at);
            at = close + 1;
        }
        words.push_back(std::move(word));
    }
}

struct shell_args {
    std::string file;
    bool keep_going = false;
    CLI::Option* file_option = nullptr;
};

// Marks the session as a shell's for as long as it runs.
class shell_scope {
public:
    shell_scope(session& s, bool json) : s_(s) {
        s_.in_shell = true;
        s_.json_by_default = json;
    }
    ~shell_scope() {
        s_.in_shell = false;
        s_.json_by_default = false;
        s_.begin_command(false);  // the shell itself reports nothing
    }
    shell_scope(const shell_scope&) = delete;
    shell_scope& operator=(const shell_scope&) = delete;

private:
    session& s_;
};

void shell(session& s, const shell_args& a) {
    if (s.in_shell) usage_error("a shell cannot start inside a shell");
    const bool from_file = a.file_option->count() > 0;
    std::optional<input_file> script;
    if (from_file) {
        script.emplace(open_input(a.file, "a script", "the script file"));
        if (script->size() > kMostScriptBytes)
            fail(kFileError, "cannot read " + quoted(a.file) + ": it holds " + std::to_string(script->size()) +
                                 " bytes, more than the " + std::to_string(kMostScriptBytes) + " a script may hold");
    }
    line_reader in(from_file ? script->fd() : 0, from_file ? kMostScriptBytes : ULLONG_MAX);
    const bool prompt = !from_file && stdin_is_terminal();
    const bool keep_going = a.keep_going || prompt;
    const std::string source = from_file ? quoted(a.file) : "standard input";

    shell_scope scope(s, s.json());
    int first_failure = kOk;
    std::string line;
    for (unsigned number = 1;; ++number) {
        if (prompt) write_output("boardctl> ");
        // What the last line printed, and the prompt, are out before the next line is waited for.
        if (const std::optional<tool_error> lost = output_failure()) fail(lost->code, lost->message);
        int error = 0;
        const line_status status = in.next(line, error);
        if (interrupted() || status == line_status::interrupted) fail(kInterrupted, "interrupted; the session ended");
        if (status == line_status::end) break;
        if (status == line_status::too_large)
            fail(kFileError, "cannot read " + source + ": it grew beyond the " + std::to_string(kMostScriptBytes) +
                                 " bytes a script may hold");
        if (status == line_status::failed) fail(kFileError, "cannot read " + source + ": " + std::strerror(error));
        // A script saved by a Windows editor may begin with a byte order mark.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);

        outcome result;
        std::vector<std::string> words;
        std::string split_error;
        if (status == line_status::too_long)
            result = {kUsage, "the line is longer than " + std::to_string(kMostLineBytes) + " bytes"};
        else if (!split_words(line, words, split_error))
            result = {kUsage, split_error};
        else if (words.empty())
            continue;
        else if (words.size() == 1 && (words[0] == "exit" || words[0] == "quit"))
            break;
        else
            result = run_command(s, words);

        // The line's output, then its error: in the order they happened.
        const std::optional<tool_error> lost = output_failure();
        if (result.code != kOk) {
            if (!result.message.empty()) print_error("line " + std::to_string(number) + ": " + result.message);
            if (first_failure == kOk) first_failure = result.code;
            if (result.code == kInterrupted) fail(kInterrupted, "the session ended at line " + std::to_string(number));
        }
        // Output that is lost is lost for every later line too.
        if (lost) fail(lost->code, lost->message);
        if (result.code != kOk && !keep_going) fail(first_failure, "");
        // A line too long is not read to its end: the session cannot go on after it.
        if (status == line_status::too_long) fail(first_failure, "");
        if (interrupted()) fail(kInterrupted, "interrupted; the session ended after line " + std::to_string(number));
    }
    if (const std::optional<tool_error> lost = output_failure()) fail(lost->code, lost->message);
    if (first_failure != kOk) fail(first_failure, "");
}

}  // namespace

void add_shell_commands(CLI::App& app, session& s) {
    CLI::App* command = add_command(
        app, "shell", "shell [FILE] [--keep-going]",
        "Run many commands in one session, on one open board: typed at a prompt, or read from FILE or from "
        "standard input, one command per line as it follows 'boardctl' (--json too). Quote words with blanks "
        "'like this' or \"like this\"; a word beginning with # starts a comment; exit or quit ends the session. "
        "Errors name their line. A script stops at its first failing line with that line's exit code; with "
        "--keep-going, and at a prompt, it goes on and ends with the code of the first failure. After a board "
        "failure the next command opens the board again. Ctrl-C ends the session (exit 6).");
    auto a = std::make_shared<shell_args>();
    a->file_option =
        command->add_option("FILE", a->file, "a script of commands (default: standard input)")->type_name("");
    add_switch(*command, "--keep-going", a->keep_going, "go on after a failing line");
    command->callback([&s, a] { shell(s, *a); });
}
