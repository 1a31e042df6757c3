// The command groups of boardctl. Each group registers its commands on the command line through
// one function; main.cpp lists the groups, so a new group is one line there.
#pragma once

namespace CLI {
class App;
}
class session;

void add_link_commands(CLI::App& app, session& s);         // info, read, write
void add_motion_commands(CLI::App& app, session& s);       // move, stop
void add_heads_commands(CLI::App& app, session& s);        // heads get, heads set
void add_maintenance_commands(CLI::App& app, session& s);  // lamp, pump, clean
void add_print_commands(CLI::App& app, session& s);        // print
void add_shell_commands(CLI::App& app, session& s);        // shell
void add_trace_commands(CLI::App& app, session& s);        // trace, trace diff
void add_check_commands(CLI::App& app, session& s);        // check
