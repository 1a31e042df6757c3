// One boardctl command line, parsed by CLI11 and run in a session: from main() for the program's
// arguments, and from the shell for each line it reads.
#pragma once

#include <string>
#include <vector>

#include "session.h"

namespace CLI {
class App;
class Option;
}

// Adds a command to the command line. `synopsis` is its usage line without "boardctl " (shown
// in `boardctl help` and at the top of the command's own help); `help` says what it does.
CLI::App* add_command(CLI::App& parent, const std::string& name, const std::string& synopsis, const std::string& help);

// Adds a switch (--wait) to a command: given once or not at all, without a value. --wait --wait and
// --wait=no are refused: only one of them would count.
CLI::Option* add_switch(CLI::App& command, const std::string& name, bool& value, const std::string& help);

struct outcome {
    int code = kOk;
    std::string message;  // one line, without "boardctl: ", when code is not kOk
};

// Parses `words` (the arguments after the program's name) and runs the command they name; the
// command's report goes to stdout, which the caller flushes and checks (output_failure()). Help,
// --version and the general help need no board. An interrupt that arrived before the command
// began, or while it ran, ends it with exit 6.
outcome run_command(session& s, const std::vector<std::string>& words);
