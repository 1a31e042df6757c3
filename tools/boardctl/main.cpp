// boardctl: query and exercise the printer controller board from a command line, through the
// boardlink library. Human-readable output by default, --json for scripts; errors are one line on
// stderr and an exit code that says what failed.
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"

namespace {

// Every command group; a new group is one more line here.
void add_all_commands(CLI::App& app, session& s) {
    add_link_commands(app, s);
    add_motion_commands(app, s);
    add_heads_commands(app, s);
    add_maintenance_commands(app, s);
    add_print_commands(app, s);
    add_shell_commands(app, s);
    add_trace_commands(app, s);
}

}  // namespace

int main(int argc, char** argv) {
    watch_interrupts();
    try {
        session s(add_all_commands);
        const outcome result = run_command(s, std::vector<std::string>(argv + 1, argv + argc));
        std::fflush(stdout);
        if (!result.message.empty()) std::fprintf(stderr, "boardctl: %s\n", result.message.c_str());
        return result.code;
    } catch (const std::exception& error) {
        // Out of memory, or a fault of the tool itself: still one line and a failure.
        std::fflush(stdout);
        std::fprintf(stderr, "boardctl: %s\n", error.what());
        return kBoardFailed;
    }
}
