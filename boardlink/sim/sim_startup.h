// Start-up and shut-down of the simulator build of the library (the one a host program loads in
// place of the board's DLL).
#pragma once

namespace boardsim {

// When the library is loaded: starts the library's trace when BOARDLINK_TRACE names a file, and
// arranges for the behavioural board to be set up at the host's first export call, whichever it is
// (one that does nothing too), before that call is traced, with the settings of the file that
// BOARDLINK_SIM_SETTINGS names (read once, then; a Windows DLL must not read files while it is
// being loaded). The file's `trace` starts the trace then, when BOARDLINK_TRACE has not started it
// already, so it holds the first call and every one after it. BOARDLINK_SIM_CHECK_HOST=yes (or
// no) sets the host checks as a last line of the file would (boardctl check). With the host checks
// on and no trace file at all, the trace runs to the null device, so the checks know each export
// and its arguments, and a trace file that cannot be written does not stop them. Only this build
// reads the setting file. A setting file that is missing, unreadable or malformed is reported on
// stderr, line by line, and the default settings apply, whole.
void start_simulator();

// Ends the host checks' session (their end goes into the trace) and frees what the board holds;
// for a host that frees the simulator DLL.
void stop_simulator();

}  // namespace boardsim
