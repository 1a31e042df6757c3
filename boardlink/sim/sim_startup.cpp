// Start-up of the simulator build of the library (the one a host program loads in place of the
// real DLL): when the library is loaded, the behavioural board is switched on with the settings
// of the file that BOARDLINK_SIM_SETTINGS names, read once, and the trace file is opened when
// BOARDLINK_SIM_TRACE or the file's `trace` asks for one. Only this build reads these. A file
// that is missing or malformed is reported on stderr, line by line, and the defaults apply.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "board_sim.h"

namespace boardsim {
namespace {

constexpr char kPrefix[] = "boardlink simulator: ";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string{} : std::string{value};
}

sim_settings settings_from_environment() {
    sim_settings settings;
    const std::string path = environment("BOARDLINK_SIM_SETTINGS");
    if (path.empty()) return settings;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "%scannot read the settings file '%s'; using the default settings\n", kPrefix, path.c_str());
        return settings;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::vector<std::string> errors;
    if (!parse_settings(text.str(), settings, errors)) {
        for (const std::string& error : errors) std::fprintf(stderr, "%s%s: %s\n", kPrefix, path.c_str(), error.c_str());
        std::fprintf(stderr, "%susing the default settings\n", kPrefix);
        return sim_settings{};
    }
    return settings;
}

void start_simulator() {
    const sim_settings settings = settings_from_environment();
    // A host may run for days: the traffic goes to the trace file, if anywhere, not to memory.
    set_recording(false);
    apply(settings);
    std::string trace = environment("BOARDLINK_SIM_TRACE");
    if (trace.empty()) trace = settings.trace_path;
    if (!trace.empty() && !trace_to_file(trace))
        std::fprintf(stderr, "%scannot write the trace file '%s'; tracing is off\n", kPrefix, trace.c_str());
}

struct simulator_startup {
    simulator_startup() noexcept {
        try {
            start_simulator();
        } catch (...) {
            std::fprintf(stderr, "%sstart-up failed; the board runs with the default settings\n", kPrefix);
        }
    }
};

const simulator_startup run_at_load;

}  // namespace
}  // namespace boardsim
