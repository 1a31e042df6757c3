// The summary of a trace, per session, as records come (tracekit.h summary_writer).
#include <algorithm>
#include <list>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "common.h"
#include "render_json.h"
#include "tracekit.h"

namespace tracekit {
namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kDmaEnd = "cpu_usb_board_dma_end";

bool is_waiting_export(std::string_view name) {
    for (const char* waiting : kWaitingExports)
        if (name == waiting) return true;
    return false;
}

std::string process_of(const std::string& thread) { return thread.substr(0, thread.find('/')); }

// Sums of durations stop at the largest value rather than wrap.
void add_saturating(uint64_t& sum, int64_t value) {
    const auto v = static_cast<uint64_t>(value < 0 ? 0 : value);
    sum = sum > UINT64_MAX - v ? UINT64_MAX : sum + v;
}

}  // namespace

struct summary_writer::impl {
    // What the summary holds of one process's session while it is open. A member of impl, so the
    // type shares impl's linkage.
    struct session_summary {
        uint64_t number = 0;
        std::string process;
        std::optional<load> loaded;  // none: calls of a process with no load line before them
        uint64_t calls = 0;
        uint64_t timed_calls = 0;  // calls whose duration the trace shows (format 2)
        uint64_t failures = 0;
        std::size_t first_failure_line = 0;
        std::map<std::string, uint64_t> reasons;  // at most kMostReasonsShown
        uint64_t other_reasons = 0;
        uint64_t waiting_us = 0;
        uint64_t waiting_calls = 0;
        uint64_t passes = 0;
        std::list<std::string>::iterator recent;
    };
    bool as_json = false;
    std::function<void(std::string_view)> put;
    bool begun = false;
    uint64_t sessions_started = 0, sessions_written = 0;
    uint64_t calls = 0, request_lines = 0, requests = 0;
    std::map<std::string, session_summary> open;  // by process
    std::list<std::string> recent;                // processes of open, least recently active first

    void begin(source_kind source) {
        if (begun) return;
        begun = true;
        if (as_json) put(std::string("{\"source\":\"") + detail::source_name(source) + "\",\"sessions\":[");
    }

    session_summary& session_of(const std::string& process, std::optional<load> loaded, source_kind source) {
        auto at = open.find(process);
        if (at != open.end() && loaded) {  // the library loaded again in this process: a new session
            write(at->second, source);
            recent.erase(at->second.recent);
            open.erase(at);
            at = open.end();
        }
        if (at == open.end()) {
            if (open.size() >= kMostOpenSessions) {
                const auto oldest = open.find(recent.front());
                write(oldest->second, source);
                recent.pop_front();
                open.erase(oldest);
            }
            session_summary fresh;
            fresh.number = ++sessions_started;
            fresh.process = process;
            fresh.loaded = std::move(loaded);
            recent.push_back(process);
            fresh.recent = std::prev(recent.end());
            at = open.emplace(process, std::move(fresh)).first;
        } else {
            recent.splice(recent.end(), recent, at->second.recent);
        }
        return at->second;
    }

    // How a call ended, once its result is known (on its call line, or on its return line).
    static void ended(session_summary& s, const call& c) {
        if (c.duration_us) {
            ++s.timed_calls;
            if (is_waiting_export(c.name)) {
                add_saturating(s.waiting_us, *c.duration_us);
                ++s.waiting_calls;
            }
        }
        if (!c.failure.empty()) failed(s, failure_text(c), c.return_line != 0 ? c.return_line : c.line, 1);
        if (c.name == kDmaEnd && c.result == "1") ++s.passes;
    }

    // `times` calls that failed for `reason`, the first of them at `line`.
    static void failed(session_summary& s, const std::string& reason, std::size_t line, uint64_t times) {
        if (s.failures == 0) s.first_failure_line = line;
        s.failures = detail::saturating_sum(s.failures, times);
        if (const auto known = s.reasons.find(reason); known != s.reasons.end())
            known->second = detail::saturating_sum(known->second, times);
        else if (s.reasons.size() < kMostReasonsShown) s.reasons.emplace(reason, times);
        else s.other_reasons = detail::saturating_sum(s.other_reasons, times);
    }

    void add(const record& r, source_kind source) {
        begin(source);
        switch (r.what) {
        case record::kind::load: session_of(process_of(r.l.thread), r.l, source); break;
        case record::kind::call: {
            ++calls;
            for (const request& q : r.requests) {
                ++request_lines;
                requests += q.repeats;
            }
            session_summary& s = session_of(process_of(r.c.thread), std::nullopt, source);
            ++s.calls;
            if (r.c.result != "...") ended(s, r.c);
            break;
        }
        case record::kind::call_return: ended(session_of(process_of(r.c.thread), std::nullopt, source), r.c); break;
        case record::kind::request:
            ++request_lines;
            requests += r.r.repeats;
            break;
        case record::kind::repeat: {
            // The calls the line stands for, each the call it repeats made again: its requests,
            // its result and its failure (the library folds no failed call; a file may) each time.
            const uint64_t times = r.rp.count;
            calls = detail::saturating_sum(calls, times);
            requests = detail::saturating_sum(requests, detail::saturating_product(times, r.rp.requests_each));
            session_summary& s = session_of(process_of(r.rp.thread), std::nullopt, source);
            s.calls = detail::saturating_sum(s.calls, times);
            s.timed_calls = detail::saturating_sum(s.timed_calls, times);
            if (r.call_name && is_waiting_export(*r.call_name)) {
                add_saturating(s.waiting_us, r.rp.duration_us);
                s.waiting_calls = detail::saturating_sum(s.waiting_calls, times);
            }
            if (!r.rp.failure.empty()) {
                call again;
                again.failure = r.rp.failure;
                again.system_error = r.rp.system_error;
                failed(s, failure_text(again), r.rp.line, times);
            }
            if (r.call_name && *r.call_name == kDmaEnd && r.rp.result == "1")
                s.passes = detail::saturating_sum(s.passes, times);
            break;
        }
        case record::kind::note: break;
        }
    }

    void write(const session_summary& s, source_kind source) {
        ++sessions_written;
        if (as_json) {
            json reasons = json::object();
            for (const auto& [reason, count] : s.reasons) reasons[reason] = count;
            json j = {{"session", s.number},
                      {"process", s.process},
                      {"load_line", s.loaded ? json(s.loaded->line) : json(nullptr)},
                      {"time", s.loaded && s.loaded->time_us ? json(detail::iso_time(*s.loaded->time_us)) : json(nullptr)},
                      {"version", s.loaded ? json(s.loaded->version) : json(nullptr)},
                      {"build", s.loaded ? json(s.loaded->build) : json(nullptr)},
                      {"calls", s.calls},
                      {"timed_calls", s.timed_calls},
                      {"failures", s.failures},
                      {"first_failure_line", s.failures != 0 ? json(s.first_failure_line) : json(nullptr)},
                      {"reasons", reasons},
                      {"other_reasons", s.other_reasons},
                      {"waiting_us", s.waiting_us},
                      {"waiting_calls", s.waiting_calls},
                      {"passes", s.passes}};
            put((sessions_written == 1 ? "" : ",") + detail::compact(j));
            return;
        }
        std::string out = "session " + std::to_string(s.number) + ": process " + s.process;
        if (s.loaded) {
            out += ", boardlink " + s.loaded->version + " " + s.loaded->build + ", loaded at " +
                   detail::place(source, s.loaded->line);
            if (s.loaded->time_us) out += " (" + detail::iso_time(*s.loaded->time_us) + ")";
        } else {
            out += " (no load line before its calls)";
        }
        out += "\n  export calls: " + std::to_string(s.calls) + "\n";
        if (s.calls != 0 && s.timed_calls == 0)
            out += "  (a format-1 trace: it shows no durations and no failure reasons)\n";
        out += "  failures: " + std::to_string(s.failures);
        if (s.failures != 0) out += " (the first at " + detail::place(source, s.first_failure_line) + ")";
        out += "\n";
        for (const auto& [reason, count] : s.reasons) out += "    " + reason + ": " + std::to_string(count) + "\n";
        if (s.other_reasons != 0) out += "    other reasons: " + std::to_string(s.other_reasons) + "\n";
        out += "  waiting: " + detail::duration_text(s.waiting_us > INT64_MAX ? INT64_MAX : static_cast<int64_t>(s.waiting_us)) +
               " in " + std::to_string(s.waiting_calls) + " calls (the FIFO wait and the motion-status polls)\n";
        out += "  passes printed: " + std::to_string(s.passes) + "\n";
        put(out);
    }

    void finish(source_kind source, const read_end& end) {
        begin(source);
        // The sessions still open, in the order they began.
        std::vector<const session_summary*> left;
        for (const auto& [process, s] : open) left.push_back(&s);
        std::sort(left.begin(), left.end(), [](auto* a, auto* b) { return a->number < b->number; });
        if (end.ended == read_end::how::complete)
            for (const session_summary* s : left) write(*s, source);
        open.clear();
        recent.clear();
        const bool capture = source != source_kind::trace;
        if (as_json) {
            json stopped = nullptr;
            if (end.ended == read_end::how::failed) stopped = {{"reason", "error"}, {"errors", end.errors}};
            else if (end.ended == read_end::how::interrupted) stopped = {{"reason", "interrupted"}};
            json tail = {{"calls", calls}, {"request_lines", request_lines}, {"requests", requests},
                         {"note", capture ? json("a capture holds the requests on the bus, not the library's export calls")
                                          : json(nullptr)},
                         {"stopped", stopped}};
            std::string text = detail::compact(tail);
            put("]," + text.substr(1) + "\n");
            return;
        }
        if (end.ended != read_end::how::complete) return;
        std::string out;
        if (capture)
            out = std::string(detail::source_name(source)) + ": a capture holds the requests on the bus (" +
                  std::to_string(requests) + " requests), not the library's export calls: it has no calls to sum up\n";
        else
            out = "trace: " + std::to_string(sessions_written) + " sessions, " + std::to_string(calls) + " calls, " +
                  std::to_string(requests) + " requests\n";
        put(out);
    }
};

summary_writer::summary_writer(bool json, std::function<void(std::string_view)> put) : impl_(std::make_unique<impl>()) {
    impl_->as_json = json;
    impl_->put = std::move(put);
}
summary_writer::~summary_writer() = default;
void summary_writer::add(const record& r, source_kind source) { impl_->add(r, source); }
void summary_writer::finish(source_kind source, const read_end& end) { impl_->finish(source, end); }

}  // namespace tracekit
