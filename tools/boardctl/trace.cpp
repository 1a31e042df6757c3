// The trace group: what a host said to the board, read back from the library's trace file or from
// a USB capture (USBPcap on Windows, usbmon on Linux) and told in the board's terms. It needs no
// board and no library: `boardctl trace` works on any machine that has the file.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "command_line.h"
#include "commands.h"
#include "tracekit.h"

namespace {

struct trace_arguments {
    std::string file;
    std::string pcap;
    std::string first, second;
};

tracekit::session read_session(const std::string& path) {
    tracekit::read_result read = tracekit::read_file(path);
    if (!read.ok) {
        std::string message = "cannot read '" + path + "' as a trace or a capture";
        for (const tracekit::problem& error : read.errors) message += "\n  " + tracekit::describe(path, error);
        fail(kFileError, message);
    }
    return std::move(read.value);
}

void decode(session& s, const trace_arguments& a) {
    if (a.file.empty()) usage_error("trace needs a trace file or a capture");
    const tracekit::session read = read_session(a.file);
    for (const tracekit::problem& note : read.notes) std::fprintf(stderr, "boardctl: %s\n", tracekit::describe(a.file, note).c_str());
    if (!a.pcap.empty()) {
        tracekit::capture_summary summary;
        std::string error;
        if (!tracekit::write_pcapng(read, a.pcap, summary, error)) fail(kFileError, "cannot write '" + a.pcap + "': " + error);
        for (const std::string& note : summary.notes) std::fprintf(stderr, "boardctl: %s\n", note.c_str());
        if (!s.json()) {
            std::printf("%llu control transfers written to %s\n", static_cast<unsigned long long>(summary.transfers),
                        a.pcap.c_str());
            return;
        }
    }
    std::fputs((s.json() ? tracekit::render_json(read, false) : tracekit::render_text(read)).c_str(), stdout);
}

void compare(session& s, const trace_arguments& a) {
    const tracekit::session first = read_session(a.first);
    const tracekit::session second = read_session(a.second);
    const tracekit::diff_result parted = tracekit::diff(first, second);
    std::fputs((s.json() ? tracekit::render_diff_json(parted, false) : tracekit::render_diff_text(parted)).c_str(), stdout);
    if (!parted.alike) fail(kSessionsDiffer, "");
}

}  // namespace

void add_trace_commands(CLI::App& app, session& s) {
    CLI::App* command = add_command(
        app, "trace", "trace FILE [--pcap OUT.pcapng] | trace diff A B",
        "Read a trace file (BOARDLINK_TRACE) or a USB capture (USBPcap pcapng or pcap, Linux usbmon) and tell each "
        "request in the board's terms: register names and meanings, move blocks, digit triples, the image length, "
        "failed requests. --pcap writes the requests as a USBPcap capture for Wireshark. 'trace diff A B' shows "
        "where two sessions' requests part, times aside; exit code 7 when they do.");
    auto a = std::make_shared<trace_arguments>();
    command->add_option("FILE", a->file, "a trace file or a capture")->type_name("");
    command->add_option("--pcap", a->pcap, "write the requests as a USBPcap capture (pcapng) to this file")->type_name("OUT");
    CLI::App* diff = add_command(*command, "diff", "trace diff A B",
                                 "Show where the requests of two sessions (traces or captures) part, times, threads and "
                                 "handles aside. Exit code 0 when they are alike, 7 when they part.");
    diff->add_option("A", a->first, "the first trace or capture")->required()->type_name("");
    diff->add_option("B", a->second, "the second trace or capture")->required()->type_name("");
    diff->callback([&s, a] { compare(s, *a); });
    command->callback([&s, a, diff] {
        if (diff->parsed()) return;
        decode(s, *a);
    });
}
