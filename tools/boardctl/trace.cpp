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
#include "numbers.h"
#include "tracekit.h"

namespace {

struct trace_arguments {
    std::string file;
    std::string pcap;
    std::string first, second;
    std::string limit, session_a, session_b;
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

// "N" (the file's Nth session, from 1) or "pid=P" (the first session of process P).
tracekit::session_pick session_option(const std::string& text, const char* option) {
    tracekit::session_pick pick;
    if (text.rfind("pid=", 0) == 0) {
        long long pid = 0;
        if (!read_number(text.substr(4), 0, 0xFFFFFFFFLL, pid))
            usage_error(std::string(option) + " pid=P needs a process id from 0 to 4294967295, not " + quoted(text));
        pick.pid = static_cast<uint64_t>(pid);
    } else {
        long long number = 0;
        if (!read_number(text, 1, INT64_MAX, number))
            usage_error(std::string(option) + " takes a session number from 1 or pid=P, not " + quoted(text));
        pick.number = static_cast<uint64_t>(number);
    }
    return pick;
}

std::string session_text(const tracekit::session_pick& pick) {
    return pick.pid ? "no session of process " + std::to_string(*pick.pid)
                    : "no session " + std::to_string(pick.number) + " (no load line " + std::to_string(pick.number) + ")";
}

void compare(session& s, const trace_arguments& a, bool limit_given, bool a_given, bool b_given) {
    tracekit::diff_options options;
    if (limit_given)
        options.limit = static_cast<std::size_t>(
            parse_number(a.limit, 1, static_cast<long long>(tracekit::kMostDiffLimit), "--limit"));
    if (a_given) options.session_a = session_option(a.session_a, "--session-a");
    if (b_given) options.session_b = session_option(a.session_b, "--session-b");
    tracekit::reader first = open_reader(a.first);
    tracekit::reader second = open_reader(a.second);
    // Sessions begin at load lines, which only a trace has.
    if (a_given && first.source() != tracekit::source_kind::trace)
        fail(kFileError, "'" + a.first + "' is a capture: it has no sessions to pick (--session-a)");
    if (b_given && second.source() != tracekit::source_kind::trace)
        fail(kFileError, "'" + a.second + "' is a capture: it has no sessions to pick (--session-b)");
    const tracekit::diff_result parted = tracekit::diff(first, second, options);
    if (interrupted() || first.status() == tracekit::reader::state::stopped ||
        second.status() == tracekit::reader::state::stopped)
        fail(kInterrupted, "interrupted");
    if (first.status() == tracekit::reader::state::failed) fail(kFileError, cannot_read(a.first, first));
    if (second.status() == tracekit::reader::state::failed) fail(kFileError, cannot_read(a.second, second));
    if (!parted.a.session_found) fail(kFileError, "'" + a.first + "' has " + session_text(options.session_a));
    if (!parted.b.session_found) fail(kFileError, "'" + a.second + "' has " + session_text(options.session_b));
    standard_output out;
    out.put(s.json() ? tracekit::render_diff_json(parted, false) : tracekit::render_diff_text(parted));
    out.finish();
    if (!parted.alike) fail(kSessionsDiffer, "");
}

}  // namespace

void add_trace_commands(CLI::App& app, session& s) {
    CLI::App* command = add_command(
        app, "trace", "trace FILE [--pcap OUT.pcapng | --summary] | trace diff A B [--limit N] [--session-a|-b N|pid=P]",
        "Read a trace file (BOARDLINK_TRACE) or a USB capture (USBPcap pcapng or pcap, Linux usbmon) and tell each "
        "request in the board's terms: register names and meanings, move blocks, digit triples, the image length, "
        "failed requests, values the board received cut. Traces of format 2 also give each call's duration and, "
        "for a call that returned 0, its failure reason (e.g. '-> 0, slot 0x0, 20.000 s, fifo-time-limit'); "
        "format 1 traces read as before. "
        "--summary sums up each session (each time the library was loaded): its export calls, its failures per "
        "reason with the first failure's line, the time spent waiting (the FIFO wait and the motion-status polls) "
        "and the passes printed (DMA end calls that succeeded); a capture has no calls to sum up. "
        "--pcap writes the requests as a USBPcap capture for Wireshark (a file, or a FIFO that "
        "Wireshark reads). 'trace diff A B' lists where two sessions differ, times aside; exit code 7 "
        "when they do. The file is read and told as it goes: Ctrl-C stops it (exit 6).");
    auto a = std::make_shared<trace_arguments>();
    command->add_option("FILE", a->file, "a trace file or a capture")->type_name("");
    CLI::Option* pcap =
        command->add_option("--pcap", a->pcap, "write the requests as a USBPcap capture (pcapng) to this file")->type_name("OUT");
    CLI::Option* summary = command->add_flag("--summary", a->summary,
                                             "sum up each session: calls, failures and their reasons, time spent "
                                             "waiting, passes printed");
    CLI::App* diff = add_command(
        *command, "diff", "trace diff A B [--limit N] [--session-a N|pid=P] [--session-b N|pid=P]",
        "List where two sessions (traces or captures) differ, times, threads, handles and buffer addresses aside. "
        "Two traces compare export calls step by step: the export, its arguments (handles and addresses aside; "
        "a copy's length counts), its result, then the requests under it; a capture compares requests. Alike "
        "steps in a row (a FIFO wait's reads, a status export polled) are one step, whatever their count. After "
        "each difference the two are realigned at the nearest place within 256 steps ahead where they call the "
        "same export again (or, for requests, the same register), and the comparison goes on. A file appended to by several runs holds one session per load line, numbered "
        "from 1 in file order: --session-a and --session-b pick one by number or by process id (its first "
        "session); a session not in the file is exit 4. Exit code 0 when they are alike, 7 when they differ.");
    diff->add_option("A", a->first, "the first trace or capture")->required()->type_name("");
    diff->add_option("B", a->second, "the second trace or capture")->required()->type_name("");
    CLI::Option* limit =
        diff->add_option("--limit", a->limit, "the most differences listed, 1 to 1000 (default 10)")->type_name("N");
    CLI::Option* session_a =
        diff->add_option("--session-a", a->session_a, "the session of A: its number from 1, or pid=P")->type_name("N|pid=P");
    CLI::Option* session_b =
        diff->add_option("--session-b", a->session_b, "the session of B: its number from 1, or pid=P")->type_name("N|pid=P");
    // What the command line takes for trace FILE and --pcap would be ignored by a diff: refused.
    diff->callback([&s, a, pcap, summary, limit, session_a, session_b] {
        if (!a->file.empty()) usage_error("trace diff compares two files; '" + a->file + "' is one more");
        if (pcap->count() != 0) usage_error("--pcap does not go with trace diff");
        if (summary->count() != 0) usage_error("--summary does not go with trace diff");
        compare(s, *a, limit->count() != 0, session_a->count() != 0, session_b->count() != 0);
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
