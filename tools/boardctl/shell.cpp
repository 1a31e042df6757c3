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
// stopped what it drives.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <CLI/CLI.hpp>

#include "command_line.h"
#include "commands.h"

namespace {

// A line longer than this is not a command: a write of 65535 bytes in hex fits with room to spare.
constexpr std::size_t kMostLineBytes = 1 << 20;

enum class line_status { ok, end, too_long, failed };

// Reads one line without its end (LF or CR LF). A line that outgrows the limit is read to its end
// and dropped.
line_status read_line(std::FILE* in, std::string& line) {
    line.clear();
    bool too_long = false;
    for (;;) {
        const int c = std::getc(in);
        if (c == EOF) {
            if (std::ferror(in) != 0) return line_status::failed;
            if (line.empty() && !too_long) return line_status::end;
            break;
        }
        if (c == '\n') break;
        if (line.size() >= kMostLineBytes)
            too_long = true;
        else
            line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return too_long ? line_status::too_long : line_status::ok;
}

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
    const file_handle opened = from_file ? open_input(a.file, "a script", input_kind::stream) : nullptr;
    std::FILE* in = from_file ? opened.get() : stdin;
    const bool prompt = !from_file && stdin_is_terminal();
    const bool keep_going = a.keep_going || prompt;
    const std::string source = from_file ? "'" + a.file + "'" : "standard input";

    shell_scope scope(s, s.json());
    int first_failure = kOk;
    std::string line;
    for (unsigned number = 1;; ++number) {
        if (prompt) {
            std::printf("boardctl> ");
            std::fflush(stdout);
        }
        const line_status status = read_line(in, line);
        if (interrupted()) fail(kInterrupted, "interrupted; the session ended");
        if (status == line_status::end) break;
        if (status == line_status::failed) fail(kFileError, "cannot read " + source + ": " + std::strerror(errno));
        // A script saved by a Windows editor may begin with a byte order mark.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);

        outcome result;
        std::vector<std::string> words;
        std::string error;
        if (status == line_status::too_long)
            result = {kUsage, "the line is longer than " + std::to_string(kMostLineBytes) + " bytes"};
        else if (!split_words(line, words, error))
            result = {kUsage, error};
        else if (words.empty())
            continue;
        else if (words.size() == 1 && (words[0] == "exit" || words[0] == "quit"))
            break;
        else
            result = run_command(s, words);

        if (result.code != kOk) {
            if (!result.message.empty())
                std::fprintf(stderr, "boardctl: line %u: %s\n", number, result.message.c_str());
            if (first_failure == kOk) first_failure = result.code;
            if (result.code == kInterrupted) fail(kInterrupted, "the session ended at line " + std::to_string(number));
            if (!keep_going) fail(first_failure, "");
        }
        if (interrupted()) fail(kInterrupted, "interrupted; the session ended after line " + std::to_string(number));
    }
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
    command->add_flag("--keep-going", a->keep_going, "go on after a failing line");
    command->callback([&s, a] { shell(s, *a); });
}
