#include "sim_startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "board_driver.h"
#include "number_text.h"
#include "platform.h"
#include "replay.h"
#include "trace.h"

namespace boardsim {
namespace {

namespace platform = boardlink::platform;

constexpr char kPrefix[] = "boardlink simulator: ";
// A setting file is a page of text; anything far larger is not one.
constexpr uint32_t kMostSettingBytes = 1 << 20;

struct setting_file {
    const char* path;
};

void report_line(void* context, unsigned line, const char* message) {
    std::fprintf(stderr, "%s%s: line %u: %s\n", kPrefix, static_cast<setting_file*>(context)->path, line, message);
}

// The path BOARDLINK_SIM_SETTINGS names, in a block from malloc; null when it is unset, or, with
// a message, when it is longer than the system's file calls take.
char* setting_path() {
    const uint32_t length = platform::environment("BOARDLINK_SIM_SETTINGS", nullptr, 0);
    if (length == 0) return nullptr;
    if (length > platform::longest_path()) {
        std::fprintf(stderr, "%sthe settings path in BOARDLINK_SIM_SETTINGS is %u bytes long; this system's file calls "
                     "take at most %u\n", kPrefix, length, platform::longest_path());
        return nullptr;
    }
    auto* path = static_cast<char*>(std::malloc(std::size_t{length} + 1));
    if (path != nullptr && platform::environment("BOARDLINK_SIM_SETTINGS", path, length + 1) != length) {
        std::free(path);  // changed by another thread meanwhile
        path = nullptr;
    }
    if (path == nullptr) std::fprintf(stderr, "%scannot read BOARDLINK_SIM_SETTINGS\n", kPrefix);
    return path;
}

// The settings of the file BOARDLINK_SIM_SETTINGS names; the defaults, with a message, when it
// cannot be read or has a mistake. `applied` tells whether the file (or none, when none is named)
// gave them.
sim_settings settings_from_environment(bool& applied) {
    sim_settings settings;
    const bool named = platform::environment("BOARDLINK_SIM_SETTINGS", nullptr, 0) != 0;
    applied = !named;
    char* path = setting_path();
    if (path == nullptr) {
        if (named) std::fprintf(stderr, "%susing the default settings\n", kPrefix);
        return settings;
    }
    uint32_t size = 0;
    char reason[256] = "";
    char* text = platform::read_small_file(path, kMostSettingBytes, size, reason, sizeof reason);
    if (text == nullptr) {
        std::fprintf(stderr, "%scannot read the settings file '%s' (%s)\n%susing the default settings\n", kPrefix, path,
                     reason, kPrefix);
    } else {
        setting_file context{path};
        applied = parse_settings(std::string_view(text, size), settings, report_line, &context);
        if (!applied) std::fprintf(stderr, "%susing the default settings\n", kPrefix);
        std::free(text);
    }
    std::free(path);
    return settings;
}

// ---- Replay ---------------------------------------------------------------------------------------

// A variable's value in a block from malloc; null when it is unset, or, with a message, when it
// cannot be had or is longer than `most`.
char* variable(const char* name, uint32_t most) {
    const uint32_t length = platform::environment(name, nullptr, 0);
    if (length == 0) return nullptr;
    if (length > most) {
        std::fprintf(stderr, "%s%s is %u bytes long; it takes at most %u\n", kPrefix, name, length, most);
        return nullptr;
    }
    auto* value = static_cast<char*>(std::malloc(std::size_t{length} + 1));
    if (value != nullptr && platform::environment(name, value, length + 1) != length) {
        std::free(value);  // changed by another thread meanwhile
        value = nullptr;
    }
    if (value == nullptr) std::fprintf(stderr, "%scannot read %s\n", kPrefix, name);
    return value;
}

// BOARDLINK_SIM_CHECK_HOST=yes (or no) sets the host checks as a last `check_host` line of the
// setting file would: `boardctl check` turns them on so, leaving the user's file as it is, so that
// every file the simulator takes is taken with the checks on too. Like a line of the file it
// applies only over settings that applied: not over the defaults a file with a mistake left. Any
// other value is a mistake of the settings: said, and the defaults apply.
void host_checks_from_environment(sim_settings& settings, bool applied) {
    char* value = variable("BOARDLINK_SIM_CHECK_HOST", 16);
    const bool named = platform::environment("BOARDLINK_SIM_CHECK_HOST", nullptr, 0) != 0;
    if (value != nullptr && std::strcmp(value, "yes") == 0) {
        if (applied) settings.faults.check_host = true;
    } else if (value != nullptr && std::strcmp(value, "no") == 0) {
        if (applied) settings.faults.check_host = false;
    } else if (named) {
        if (value != nullptr) {
            for (char* c = value; *c != '\0'; ++c)
                if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) *c = '?';  // shown, never obeyed
            std::fprintf(stderr, "%sBOARDLINK_SIM_CHECK_HOST must be 'yes' or 'no', found '%s'\n", kPrefix, value);
        }
        std::fprintf(stderr, "%susing the default settings\n", kPrefix);
        settings = sim_settings{};
    }
    std::free(value);
}

struct replay_file {
    const char* path;
};

void report_replay_problem(void* context, const char* message) {
    std::fprintf(stderr, "%sthe replay file '%s': %s\n", kPrefix, static_cast<replay_file*>(context)->path, message);
}

int64_t read_replay_piece(void* file, char* out, uint32_t size, char* reason, uint32_t reason_size) {
    return platform::read_piece(*static_cast<intptr_t*>(file), out, size, reason, reason_size);
}

// Reads the recording BOARDLINK_REPLAY (or the setting file's `replay`) names and starts the
// replay. Whatever goes wrong is reported, and the board is then absent: a host must not take a
// replay that did not start for the recorded board.
void set_up_replay(sim_settings& settings) {
    char* named = variable("BOARDLINK_REPLAY", platform::longest_path());
    const bool from_variable = platform::environment("BOARDLINK_REPLAY", nullptr, 0) != 0;
    if (!from_variable && settings.replay_path.size() == 0) return;
    const char* path = named != nullptr ? named : from_variable ? nullptr : reinterpret_cast<const char*>(settings.replay_path.data());
    // The replay runs on the board's virtual clock, as fast as the host goes, unless the setting
    // file asks for the real one.
    if (!settings.clock_given) settings.real_clock = false;
    bool started = false;
    uint32_t session = 1;
    char* session_text = variable("BOARDLINK_REPLAY_SESSION", 32);
    const bool session_named = platform::environment("BOARDLINK_REPLAY_SESSION", nullptr, 0) != 0;
    if (session_text != nullptr) {
        const std::optional<uint64_t> n = boardlink::parse_unsigned(session_text, 65535);
        if (n && *n >= 1) session = static_cast<uint32_t>(*n);
        else std::fprintf(stderr, "%sBOARDLINK_REPLAY_SESSION must be a session number from 1 to 65535, found '%.32s'\n",
                          kPrefix, session_text);
        if (!n || *n < 1) path = nullptr;
    } else if (session_named) {
        path = nullptr;
    }
    if (path != nullptr) {
        char reason[200] = "";
        intptr_t file = platform::open_to_read(path, reason, sizeof reason);
        if (file == 0) {
            std::fprintf(stderr, "%scannot read the replay file '%s' (%s)\n", kPrefix, path, reason);
        } else {
            replay_file context{path};
            replay::recording recorded;
            if (replay::read_recording(replay::byte_source{read_replay_piece, &file}, session, recorded,
                                       report_replay_problem, &context)) {
                replay::start(static_cast<replay::recording&&>(recorded), path);
                started = true;
            }
            platform::close_read(file);
        }
    }
    if (!started) {
        std::fprintf(stderr, "%sno replay: the board is absent\n", kPrefix);
        settings.board_present = false;
    }
    std::free(session_text);
    std::free(named);
}

// The board as the setting file describes it, made at the host's first export call.
void set_up_board() {
    core::reset();
    bool applied = false;
    sim_settings settings = settings_from_environment(applied);
    host_checks_from_environment(settings, applied);
    // The setting file may name a trace file; BOARDLINK_TRACE, read when the library was loaded, wins.
    if (settings.trace_path.size() != 0)
        boardlink::trace::start(reinterpret_cast<const char*>(settings.trace_path.data()), "simulator");
    // The host checks learn each export and its arguments from the trace: with no trace file named,
    // the trace runs to the null device.
    // A trace file that cannot be written ends its writes but not the checks, which go on, on stderr.
    if (settings.faults.check_host) {
        boardlink::trace::start(platform::null_device(), "simulator");
        boardlink::trace::keep_recording();
    }
    set_up_replay(settings);
    const std::size_t buffer_bytes = settings.buffer_bytes;
    if (!core::apply(std::move(settings))) {
        std::fprintf(stderr,
                     "%scannot set aside %zu bytes for the shared transfer buffer; using the default settings\n",
                     kPrefix, buffer_bytes);
        if (!core::apply(sim_settings{}))
            std::fprintf(stderr, "%scannot set aside the default shared transfer buffer either\n", kPrefix);
    }
}

}  // namespace

void start_simulator() {
    boardlink::trace::start_from_environment("simulator");
    core::start_on_first_use(set_up_board);
    // The board, its setting file and the trace it names are set up at the first export call, so
    // that trace holds every call of the session, the first one included.
    boardlink::trace::run_at_first_call(core::set_up_now);
}

void stop_simulator() {
    core::end_host_checks();
    replay::stop();
    core::release();
    core::forget_start();
    platform::state_lock_destroy();
}

}  // namespace boardsim
