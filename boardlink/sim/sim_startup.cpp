#include "sim_startup.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "board_driver.h"
#include "platform.h"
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
// cannot be read or has a mistake. `named` tells whether a file was named at all.
sim_settings settings_from_environment() {
    sim_settings settings;
    const bool named = platform::environment("BOARDLINK_SIM_SETTINGS", nullptr, 0) != 0;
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
        if (!parse_settings(std::string_view(text, size), settings, report_line, &context))
            std::fprintf(stderr, "%susing the default settings\n", kPrefix);
        std::free(text);
    }
    std::free(path);
    return settings;
}

// The board as the setting file describes it, made when the host first reaches the driver.
void set_up_board() {
    core::reset();
    sim_settings settings = settings_from_environment();
    // The setting file may name a trace file; BOARDLINK_TRACE, read when the library was loaded, wins.
    if (settings.trace_path.size() != 0)
        boardlink::trace::start(reinterpret_cast<const char*>(settings.trace_path.data()), "simulator");
    // The host checks learn each export and its arguments from the trace: with no trace file named,
    // the trace runs to the null device.
    if (settings.faults.check_host) boardlink::trace::start(platform::null_device(), "simulator");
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
}

void stop_simulator() {
    core::release();
    core::forget_start();
    platform::state_lock_destroy();
}

}  // namespace boardsim
