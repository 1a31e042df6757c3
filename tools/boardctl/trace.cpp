// The trace group: what a host said to the board, read back from the library's trace file or from
// a USB capture (USBPcap on Windows, usbmon on Linux) and told in the board's terms. It needs no
// board and no library: `boardctl trace` works on any machine that has the file.
//
// The file is read as a stream: each record is written out (text, JSON, or the capture of --pcap)
// as soon as it is read, so the memory taken does not grow with the file. Ctrl-C stops the command
// between two records (exit 6); output that cannot be written stops it too.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "board_api.h"
#include "command_line.h"
#include "commands.h"
#include "tracekit.h"

namespace {

struct trace_arguments {
    std::string file;
    std::string pcap;
    std::string first, second;
    bool summary = false;
};

tracekit::read_options reading() {
    tracekit::read_options options;
    options.stop = interrupted;
    return options;
}

std::string cannot_read(const std::string& path, const tracekit::reader& in) {
    std::string message = "cannot read '" + path + "' as a trace or a capture";
    for (const tracekit::problem& error : in.errors()) message += "\n  " + tracekit::describe(path, error);
    return message;
}

// Opens a file to read; exit 4 when it cannot be read at all, 6 when interrupted while waiting
// for it (a FIFO without its writer).
tracekit::reader open_reader(const std::string& path) {
    tracekit::reader in = tracekit::reader::open(path, reading());
    if (in.status() == tracekit::reader::state::stopped) fail(kInterrupted, "interrupted");
    if (in.status() == tracekit::reader::state::failed) fail(kFileError, cannot_read(path, in));
    return in;
}

// Standard output, through boardctl's own writer, which keeps the reason of a failed write and
// tells an interrupted write from a full disk or a broken pipe.
struct standard_output {
    void put(const std::string& text) { write_output(text); }
    bool failed() const { return std::ferror(stdout) != 0; }
    // Exit 4 (or 6 when an interrupt broke the write) when what was written did not all arrive.
    void finish() const {
        if (const std::optional<tool_error> lost = output_failure()) fail(lost->code, lost->message);
    }
};

void decode(session& s, const trace_arguments& a, bool pcap_given) {
    if (a.file.empty()) usage_error("trace needs a trace file or a capture");
    if (pcap_given && a.pcap.empty()) usage_error("--pcap needs a file name");
    // The capture must not take the place of what it is made from.
    if (pcap_given && tracekit::same_file(a.pcap, a.file))
        usage_error("--pcap '" + a.pcap + "' is the file read; the capture would be written over it");

    tracekit::reader in = open_reader(a.file);
    tracekit::output_file capture_file;
    std::unique_ptr<tracekit::capture_writer> capture;
    tracekit::output_file::status written = tracekit::output_file::status::ok;
    std::string write_error;
    if (pcap_given) {
        std::string error;
        const auto opened = capture_file.open(a.pcap, interrupted, error);
        if (opened == tracekit::output_file::status::stopped) fail(kInterrupted, "interrupted");
        if (opened != tracekit::output_file::status::ok) fail(kFileError, "cannot write '" + a.pcap + "': " + error);
        capture = std::make_unique<tracekit::capture_writer>([&](std::string_view bytes) {
            written = capture_file.write(bytes, write_error);
            return written == tracekit::output_file::status::ok;
        });
    }

    // With --pcap the capture is the output, unless --json asks for the records too.
    const bool show = !pcap_given || s.json();
    standard_output out;
    tracekit::output_writer writer(s.json(), [&out](std::string_view text) { out.put(std::string(text)); });
    uint64_t notes = 0;
    tracekit::record record;
    while (in.next(record)) {
        if (record.what == tracekit::record::kind::note && notes++ < tracekit::kMostNotesShown)
            print_error(tracekit::describe(a.file, record.note));
        // Past a capture's limit the writer only counts, for its message; a write that failed ends it.
        if (capture && !capture->add(record, in.source()) && !capture->over_limit()) break;
        if (show) {
            writer.add(record, in.source());
            if (out.failed()) break;
        }
    }
    if (notes > tracekit::kMostNotesShown)
        print_error(std::to_string(notes - tracekit::kMostNotesShown) + " more notes");

    const bool stopped = interrupted() || in.status() == tracekit::reader::state::stopped ||
                         written == tracekit::output_file::status::stopped;
    if (stopped || in.status() == tracekit::reader::state::failed) {
        capture_file.discard();
        tracekit::read_end end;
        end.ended = stopped ? tracekit::read_end::how::interrupted : tracekit::read_end::how::failed;
        if (!stopped)
            for (const tracekit::problem& error : in.errors()) end.errors.push_back(tracekit::describe(a.file, error));
        if (show && s.json() && !out.failed()) writer.finish(in.source(), end);
        if (stopped) fail(kInterrupted, "interrupted");
        fail(kFileError, cannot_read(a.file, in));
    }
    if (out.failed()) {
        capture_file.discard();
        out.finish();
    }
    if (written == tracekit::output_file::status::failed) {
        capture_file.discard();
        fail(kFileError, "cannot write '" + a.pcap + "': " + write_error);
    }
    if (show) writer.finish(in.source());
    if (capture) {
        std::string error;
        if (!capture->finish(error)) {
            capture_file.discard();
            fail(kFileError, "cannot write '" + a.pcap + "': " + error);
        }
        const auto committed = capture_file.commit(error);
        if (committed == tracekit::output_file::status::stopped) fail(kInterrupted, "interrupted");
        if (committed != tracekit::output_file::status::ok) fail(kFileError, "cannot write '" + a.pcap + "': " + error);
        for (const std::string& note : capture->summary().notes) print_error(note);
        if (!s.json())
            out.put(std::to_string(capture->summary().transfers) + " control transfers written to " + a.pcap + "\n");
    }
    out.finish();
}

// --summary: per session, the calls, the failures and their reasons, the time spent waiting and the
// passes printed; read as a stream like the rest, each session written once it has ended.
void summarize(session& s, const trace_arguments& a) {
    if (a.file.empty()) usage_error("trace --summary needs a trace file or a capture");
    tracekit::reader in = open_reader(a.file);
    standard_output out;
    // A session is written when it ends, seldom and in few bytes: each goes out at once, so a
    // summary of a file still being written shows the sessions ended so far.
    tracekit::summary_writer writer(s.json(), [&out](std::string_view text) {
        out.put(std::string(text));
        std::fflush(stdout);
    });
    uint64_t notes = 0;
    tracekit::record record;
    while (in.next(record)) {
        if (record.what == tracekit::record::kind::note && notes++ < tracekit::kMostNotesShown)
            print_error(tracekit::describe(a.file, record.note));
        writer.add(record, in.source());
        if (out.failed()) break;
    }
    if (notes > tracekit::kMostNotesShown)
        print_error(std::to_string(notes - tracekit::kMostNotesShown) + " more notes");
    const bool stopped = interrupted() || in.status() == tracekit::reader::state::stopped;
    if (stopped || in.status() == tracekit::reader::state::failed) {
        tracekit::read_end end;
        end.ended = stopped ? tracekit::read_end::how::interrupted : tracekit::read_end::how::failed;
        if (!stopped)
            for (const tracekit::problem& error : in.errors()) end.errors.push_back(tracekit::describe(a.file, error));
        if (s.json() && !out.failed()) writer.finish(in.source(), end);
        if (stopped) fail(kInterrupted, "interrupted");
        fail(kFileError, cannot_read(a.file, in));
    }
    if (!out.failed()) writer.finish(in.source());
    out.finish();
}

void compare(session& s, const trace_arguments& a) {
    tracekit::reader first = open_reader(a.first);
    tracekit::reader second = open_reader(a.second);
    const tracekit::diff_result parted = tracekit::diff(first, second);
    if (interrupted() || first.status() == tracekit::reader::state::stopped ||
        second.status() == tracekit::reader::state::stopped)
        fail(kInterrupted, "interrupted");
    if (first.status() == tracekit::reader::state::failed) fail(kFileError, cannot_read(a.first, first));
    if (second.status() == tracekit::reader::state::failed) fail(kFileError, cannot_read(a.second, second));
    standard_output out;
    out.put(s.json() ? tracekit::render_diff_json(parted, false) : tracekit::render_diff_text(parted));
    out.finish();
    if (!parted.alike) fail(kSessionsDiffer, "");
}

}  // namespace

void add_trace_commands(CLI::App& app, session& s) {
    CLI::App* command = add_command(
        app, "trace", "trace FILE [--pcap OUT.pcapng | --summary] | trace diff A B",
        "Read a trace file (BOARDLINK_TRACE) or a USB capture (USBPcap pcapng or pcap, Linux usbmon) and tell each "
        "request in the board's terms: register names and meanings, move blocks, digit triples, the image length, "
        "failed requests. Traces of format 2 also give each call's duration and, for a call that returned 0, its "
        "failure reason (e.g. '-> 0, slot 0x0, 20.000 s, fifo-time-limit'); format 1 traces read as before. "
        "--summary sums up each session (each time the library was loaded): its export calls, its failures per "
        "reason with the first failure's line, the time spent waiting (the FIFO wait and the motion-status polls) "
        "and the passes printed (DMA end calls that succeeded); a capture has no calls to sum up. "
        "--pcap writes the requests as a USBPcap capture for Wireshark (a file, or a FIFO that "
        "Wireshark reads). 'trace diff A B' shows where two sessions' requests part, times aside; exit code 7 "
        "when they do. The file is read and told as it goes: Ctrl-C stops it (exit 6).");
    auto a = std::make_shared<trace_arguments>();
    command->add_option("FILE", a->file, "a trace file or a capture")->type_name("");
    CLI::Option* pcap =
        command->add_option("--pcap", a->pcap, "write the requests as a USBPcap capture (pcapng) to this file")->type_name("OUT");
    CLI::Option* summary = command->add_flag("--summary", a->summary,
                                             "sum up each session: calls, failures and their reasons, time spent "
                                             "waiting, passes printed");
    CLI::App* diff = add_command(*command, "diff", "trace diff A B",
                                 "Show where the requests of two sessions (traces or captures) part, times, threads and "
                                 "handles aside. Exit code 0 when they are alike, 7 when they part.");
    diff->add_option("A", a->first, "the first trace or capture")->required()->type_name("");
    diff->add_option("B", a->second, "the second trace or capture")->required()->type_name("");
    // What the command line takes for trace FILE and --pcap would be ignored by a diff: refused.
    diff->callback([&s, a, pcap, summary] {
        if (!a->file.empty()) usage_error("trace diff compares two files; '" + a->file + "' is one more");
        if (pcap->count() != 0) usage_error("--pcap does not go with trace diff");
        if (summary->count() != 0) usage_error("--summary does not go with trace diff");
        compare(s, *a);
    });
    command->callback([&s, a, diff, pcap, summary] {
        if (diff->parsed()) return;
        if (summary->count() != 0) {
            if (pcap->count() != 0) usage_error("--summary does not go with --pcap");
            summarize(s, *a);
            return;
        }
        decode(s, *a, pcap->count() != 0);
    });
}
