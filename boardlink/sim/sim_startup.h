// Start-up and shut-down of the simulator build of the library (the one a host program loads in
// place of the board's DLL).
#pragma once

namespace boardsim {

// Starts the library's trace when BOARDLINK_TRACE names a file, then switches the behavioural
// board on with the settings of the file that BOARDLINK_SIM_SETTINGS names, read once, and starts
// the trace on the file's `trace` when BOARDLINK_TRACE has not started it already. Only this build
// reads the setting file. A setting file that is missing, unreadable or malformed is reported on
// stderr, line by line, and the default settings apply, whole.
void start_simulator();

// Frees what the board holds; for a host that frees the simulator DLL.
void stop_simulator();

}  // namespace boardsim
