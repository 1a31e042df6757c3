// boardctl: query and exercise the printer controller board from a command line, through the
// boardlink library. Human-readable output by default, --json for scripts; errors are one line on
// stderr and an exit code that says what failed.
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
    add_check_commands(app, s);
}

}  // namespace

int main(int argc, char** argv) {
    watch_interrupts();
    prepare_output();
    outcome result;
    try {
        session s(add_all_commands);
        result = run_command(s, std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        // Out of memory, or a fault of the tool itself: still one line and a failure.
        result = {kBoardFailed, error.what()};
    }
    // Whatever a command wrote to standard output must have arrived, or the command failed: a full
    // disk, a closed or broken pipe. A failure the command reported itself stands.
    const std::optional<tool_error> lost = output_failure(true);
    if (lost && result.message.empty()) result = {lost->code, lost->message};
    // An interrupt that came while the report was written: the command did not end as asked.
    if (result.code == kOk && interrupted()) result = {kInterrupted, "interrupted"};
    if (!result.message.empty()) print_error(result.message);
    return result.code;
}
