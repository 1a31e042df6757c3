#include "command_line.h"

#include <cstdio>
#include <map>
#include <memory>

#include <CLI/CLI.hpp>

#include "board_api.h"

namespace {

constexpr const char* kDescription = "Query and exercise the printer controller board through boardlink.";

constexpr const char* kNotes =
    "Numbers are decimal (010 is ten) or 0x hexadecimal. --json prints one JSON object per command;\n"
    "--version prints the version.\n";

// The exit codes as the help lists them; the README holds the same lines.
std::string exit_code_list() {
    std::string text = "exit codes:\n";
    for (const exit_code_meaning& code : kExitCodes)
        text += "  " + std::to_string(code.code) + "  " + code.meaning + "\n";
    return text;
}

// Text broken into lines of at most `width` columns, at blanks.
std::string wrapped(const std::string& text, std::size_t width) {
    std::string out, line;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t blank = text.find(' ', at);
        const std::string word = text.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
        at = blank == std::string::npos ? text.size() : blank + 1;
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line + "\n";
}

// Help as service engineers know it: a usage line they can copy, what the command does, then
// CLI11's list of its arguments and options.
class help_formatter : public CLI::Formatter {
public:
    void set_synopsis(const CLI::App* app, const std::string& synopsis) { synopses_[app] = synopsis; }

    std::string synopsis(const CLI::App* app) const {
        const auto found = synopses_.find(app);
        return found == synopses_.end() ? app->get_name() : found->second;
    }

    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode mode) const override {
        if (app->get_parent() == nullptr) return general_help(app);
        std::string text = "usage: boardctl " + synopsis(app) + "\n\n" + wrapped(app->get_description(), 96);
        text += make_positionals(app);
        text += make_groups(app, mode);
        text += make_subcommands(app, mode);
        return text;
    }

private:
    std::string general_help(const CLI::App* app) const {
        std::string text =
            std::string("usage: boardctl [--json] COMMAND [ARGUMENTS]\n\n") + kDescription + "\n\ncommands:\n";
        for (const CLI::App* command : app->get_subcommands({})) text += "  " + synopsis(command) + "\n";
        return text + "\n" + kNotes + "\n" + exit_code_list();
    }

    std::map<const CLI::App*, std::string> synopses_;
};

// The command a parse got to (the deepest one: "heads set"), or the program itself.
const CLI::App* selected_command(const CLI::App& app) {
    const CLI::App* at = &app;
    while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
    return at;
}

std::string command_path(const CLI::App* command) {
    std::string path;
    for (; command != nullptr && command->get_parent() != nullptr; command = command->get_parent())
        path = command->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

// Where to read more after a usage error: the command's own help.
// In a shell, the help command is typed without the program's name.
std::string help_hint(const CLI::App& app, const session& s) {
    const std::string path = command_path(selected_command(app));
    return std::string(" (see '") + (s.in_shell ? "" : "boardctl ") + "help" +
           (path.empty() || path == "help" ? "" : " " + path) + "')";
}

// CLI11's message for a command line it refuses, in this tool's words where they differ.
std::string parse_error_message(const CLI::App& app, const CLI::ParseError& error) {
    const CLI::App* command = selected_command(app);
    const std::string what = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        const std::vector<std::string> extras = app.remaining();
        if (!extras.empty()) {
            const std::string& first = extras.front();
            if (first.size() > 1 && first[0] == '-') return "unknown option " + shown(first);
            if (command == &app) return "unknown command " + quoted(first);
            return "unexpected argument " + quoted(first);
        }
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && command != &app) {
        if (auto formatter = std::dynamic_pointer_cast<help_formatter>(app.get_formatter()))
            return "usage: boardctl " + formatter->synopsis(command);
    }
    // "--speed: 1 required N missing": the option was given without its value.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && what.rfind("--", 0) == 0 &&
        what.find(": ") != std::string::npos && what.size() > 8 && what.compare(what.size() - 8, 8, " missing") == 0)
        return what.substr(0, what.find(": ")) + " needs a value";
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && what.rfind("--", 0) == 0 &&
        what.find(": At Most 1 required") != std::string::npos)
        return what.substr(0, what.find(": ")) + " is given more than once";
    // "--wait=no": a switch is given or not, it takes no value.
    const std::string override_refused = " was given a disallowed flag override";
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && what.size() > override_refused.size() &&
        what.compare(what.size() - override_refused.size(), override_refused.size(), override_refused) == 0) {
        const std::string name = what.substr(0, what.size() - override_refused.size());
        return (name.rfind("-", 0) == 0 ? name : "--" + name) + " takes no value";
    }
    return shown(what);
}

void add_help_command(CLI::App& app) {
    CLI::App* help = add_command(app, "help", "help [COMMAND]", "Show the help of a command, or this list.");
    auto words = std::make_shared<std::vector<std::string>>();
    help->add_option("COMMAND", *words, "a command, such as move or heads set")->type_name("");
    help->callback([&app, words] {
        const CLI::App* about = &app;
        for (const std::string& word : *words) {
            const CLI::App* next = nullptr;
            for (const CLI::App* command : about->get_subcommands({}))
                if (command->get_name() == word) next = command;
            if (next == nullptr) usage_error("unknown command " + quoted(word));
            about = next;
        }
        write_output(about->get_formatter()->make_help(about, about->get_name(), CLI::AppFormatMode::Normal));
    });
}

}  // namespace

CLI::Option* add_switch(CLI::App& command, const std::string& name, bool& value, const std::string& help) {
    return command.add_flag(name, value, help)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->disable_flag_override();
}

CLI::App* add_command(CLI::App& parent, const std::string& name, const std::string& synopsis, const std::string& help) {
    CLI::App* command = parent.add_subcommand(name, help);
    if (auto formatter = std::dynamic_pointer_cast<help_formatter>(parent.get_formatter()))
        formatter->set_synopsis(command, synopsis);
    return command;
}

outcome run_command(session& s, const std::vector<std::string>& words) {
    CLI::App app(kDescription, "boardctl");
    app.formatter(std::make_shared<help_formatter>());
    // One command per line; options of the whole line (--json) may follow the command's own.
    app.require_subcommand(0, 1);
    app.fallthrough();
    bool json = false, version = false;
    add_switch(app, "--json", json, "print one JSON object per command");
    add_switch(app, "--version", version, "print the version and end");
    s.commands()(app, s);
    add_help_command(app);

    // The command runs from its callback, once CLI11 has read and checked the whole line; this
    // runs just before it, with --json known. What the command would not use is refused here.
    app.parse_complete_callback([&] {
        const CLI::App* command = app.get_subcommands().empty() ? nullptr : app.get_subcommands().front();
        if (version && command != nullptr) usage_error("--version takes no command");
        if (json && version) usage_error("--json does not apply to --version");
        if (json && command != nullptr && command->get_name() == "help") usage_error("--json does not apply to help");
        if (interrupted()) fail(kInterrupted, "interrupted before the command began");
        s.begin_command(json || s.json_by_default);
    });

    try {
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        app.parse(reversed);
    } catch (const CLI::Success&) {
        // --help: CLI11's calls for help are the only parses that end early and well.
        write_output(app.help());
        return {};
    } catch (const CLI::ParseError& error) {
        return {kUsage, parse_error_message(app, error) + help_hint(app, s)};
    } catch (const tool_error& error) {
        if (error.code != kUsage || error.message.empty()) return {error.code, error.message};
        return {kUsage, error.message + help_hint(app, s)};
    }
    // A command that finished after an interrupt arrived ends as interrupted, its report unshown.
    if (interrupted()) return {kInterrupted, "interrupted"};
    if (app.get_subcommands().empty()) {
        if (version) {
            write_output(std::string("boardctl ") + BOARDLINK_VERSION_STRING + "\n");
            return {};
        }
        // A line of a shell with options but no command is an error of that line; the program
        // run with none shows what it can do.
        if (s.in_shell) return {kUsage, "the line names no command (see 'help')"};
        write_output(app.help());
        return {kUsage, ""};
    }
    if (!s.out().empty()) s.out().print(s.json());
    return {};
}
