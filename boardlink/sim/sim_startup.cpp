#include "sim_startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "board_driver.h"
#include "sim_platform.h"
#include "trace.h"

namespace boardsim {
namespace {

constexpr char kPrefix[] = "boardlink simulator: ";
// A setting file is a page of text; anything far larger is not one.
constexpr long kMostSettingBytes = 1 << 20;

struct setting_file {
    const char* path;
};

void report_line(void* context, unsigned line, const char* message) {
    std::fprintf(stderr, "%s%s: line %u: %s\n", kPrefix, static_cast<setting_file*>(context)->path, line, message);
}

// Reads the whole file into a C-heap block (NUL-terminated); null with a message when it cannot.
char* read_setting_file(const char* path, long& size) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "%scannot read the settings file '%s' (%s)\n", kPrefix, path, std::strerror(errno));
        return nullptr;
    }
    char* text = static_cast<char*>(std::malloc(kMostSettingBytes + 1));
    size = 0;
    if (text != nullptr) size = static_cast<long>(std::fread(text, 1, kMostSettingBytes + 1, file));
    const bool failed = text == nullptr || std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        // A directory opens on some systems but cannot be read.
        std::fprintf(stderr, "%scannot read the settings file '%s'\n", kPrefix, path);
        std::free(text);
        return nullptr;
    }
    if (size > kMostSettingBytes) {
        std::fprintf(stderr, "%sthe settings file '%s' is larger than %ld bytes; it is not a setting file\n", kPrefix,
                     path, kMostSettingBytes);
        std::free(text);
        return nullptr;
    }
    text[size] = '\0';
    return text;
}

// The settings of the file BOARDLINK_SIM_SETTINGS names; the defaults, with a message, when it
// cannot be read or has a mistake.
sim_settings settings_from_environment() {
    sim_settings settings;
    char path[1024];
    if (!platform::environment("BOARDLINK_SIM_SETTINGS", path, sizeof path)) return settings;
    long size = 0;
    char* text = read_setting_file(path, size);
    if (text == nullptr) {
        std::fprintf(stderr, "%susing the default settings\n", kPrefix);
        return settings;
    }
    setting_file context{path};
    if (!parse_settings(std::string_view(text, static_cast<std::size_t>(size)), settings, report_line, &context))
        std::fprintf(stderr, "%susing the default settings\n", kPrefix);
    std::free(text);
    return settings;
}

}  // namespace

void start_simulator() {
    boardlink::trace::start_from_environment("simulator");
    core::reset();
    sim_settings settings = settings_from_environment();
    // The setting file may name a trace file; BOARDLINK_TRACE, read earlier, wins.
    if (settings.trace_path[0] != '\0') boardlink::trace::start(settings.trace_path, "simulator");
    const std::size_t buffer_bytes = settings.buffer_bytes;
    if (!core::apply(std::move(settings))) {
        std::fprintf(stderr,
                     "%scannot set aside %zu bytes for the shared transfer buffer; using the default settings\n",
                     kPrefix, buffer_bytes);
        if (!core::apply(sim_settings{}))
            std::fprintf(stderr, "%scannot set aside the default shared transfer buffer either\n", kPrefix);
    }
}

void stop_simulator() {
    core::release();
    platform::state_lock_destroy();
}

}  // namespace boardsim
