// Records as text for people and as JSON for scripts, written as each comes. Both say the same
// things in the same order: the library's loads, each export call with the requests written under
// it, requests on their own (every request of a capture; a call's later requests, naming it), the
// returns of calls written early, each request decoded into its board operation; then the counts
// and the notes.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "common.h"
#include "render_json.h"
#include "tracekit.h"

namespace tracekit {
namespace {

using detail::hex;
using detail::place;
using json = nlohmann::ordered_json;

constexpr std::size_t kMostProcessesTracked = 64;

const char* source_text(source_kind kind) {
    switch (kind) {
    case source_kind::trace: return "trace";
    case source_kind::usbpcap: return "usbpcap";
    case source_kind::usbmon: return "usbmon";
    }
    return "trace";
}

const char* outcome_text(outcome o) {
    switch (o) {
    case outcome::ok: return "ok";
    case outcome::failed: return "failed";
    case outcome::unanswered: return "unanswered";
    }
    return "ok";
}

// ", 20.000 s, fifo-time-limit": how long a call took and why it returned 0, when the trace says.
std::string outcome_text(const call& c) {
    std::string text;
    if (c.duration_us) text += ", " + detail::duration_text(*c.duration_us);
    if (!c.failure.empty()) text += ", " + failure_text(c);
    return text;
}

std::string call_text(const call& c) {
    if (c.result == "...") return detail::call_signature(c) + " -> ... (written before it returned)";
    std::string text = detail::call_result_text(c);
    if (c.pending && c.return_line != c.line) text += " (returned at line " + std::to_string(c.return_line) + ")";
    return text;
}

std::string request_columns(const request& r) {
    if (r.code != kVendorRequestCode) return "code " + hex(r.code, 6) + " " + std::to_string(r.length);
    return std::string(detail::direction_text(r)) + " " + hex(r.request_code, 2) + " " + hex(r.number, 4) + " " +
           std::to_string(r.length);
}

std::string request_line(source_kind source, const request& r) {
    const operation op = decode(r);
    std::string line = place(source, r.line);
    if (r.end_line != 0) line += "-" + std::to_string(r.end_line);
    while (line.size() < 14) line += ' ';
    if (source != source_kind::trace) {
        line += (r.time_us ? detail::iso_time(*r.time_us) : std::string("(no time)")) + "  ";
        line += "bus " + std::to_string(r.bus) + " device " + std::to_string(r.device) + "  ";
    }
    std::string columns = request_columns(r);
    while (columns.size() < 16) columns += ' ';
    line += columns + " " + op.text;
    if (r.repeats > 1) line += "  x" + std::to_string(r.repeats);
    if (r.last_time_us) line += " (the last at " + detail::iso_time(*r.last_time_us) + ")";
    for (const std::string& note : op.notes) line += "  [" + note + "]";
    // The capture's word, shown as text however it is made.
    if (r.ends_call) line += "  [ends " + detail::shown(r.ends_call->text, kMostResultBytes) + "]";
    return line;
}

// A time for people ("-" when there is none) and for scripts (null when there is none).
std::string time_text(const std::optional<int64_t>& time_us) { return time_us ? detail::iso_time(*time_us) : "-"; }
json time_json(const std::optional<int64_t>& time_us) { return time_us ? json(detail::iso_time(*time_us)) : json(nullptr); }

std::string call_name_of(const record& r) { return r.call_name ? *r.call_name : std::string(); }

std::string check_text(const call_check& check) {
    std::string out;
    for (const std::string& warning : check.warnings) out += "  [warning: " + warning + "]";
    for (const std::string& note : check.notes) out += "  [" + note + "]";
    return out;
}

std::string record_text(const record& r, source_kind source, const call_check& check) {
    switch (r.what) {
    case record::kind::load:
        return place(source, r.l.line) + "  " + time_text(r.l.time_us) + "  " + r.l.thread + "  load boardlink " +
               r.l.version + " " + r.l.build + "\n";
    case record::kind::call: {
        std::string out =
            place(source, r.c.line) + "  " + time_text(r.c.time_us) + "  " + r.c.thread + "  " + call_text(r.c) +
            check_text(check) + "\n";
        for (const request& q : r.requests) out += "    " + request_line(source, q) + "\n";
        return out;
    }
    case record::kind::request: {
        std::string out = request_line(source, r.r);
        if (r.call_line != 0) out += "  (in " + call_name_of(r) + ", line " + std::to_string(r.call_line) + ")";
        return out + "\n";
    }
    case record::kind::call_return: {
        std::string out = place(source, r.c.return_line) + "  " + time_text(r.c.time_us) + "  " + r.c.thread + "  " +
                          r.c.name + " returned -> " + r.c.result;
        if (r.c.slot_after != "-") out += ", slot " + r.c.slot_after;
        out += outcome_text(r.c);
        return out + " (called at line " + std::to_string(r.c.line) + ")\n";
    }
    case record::kind::repeat:
        return place(source, r.rp.line) + "  " + time_text(r.rp.time_us) + "  " + r.rp.thread + "  " + call_name_of(r) +
               " repeated " + std::to_string(r.rp.count) + (r.rp.count == 1 ? " time" : " times") + " until " +
               time_text(r.rp.time_us) + " (from " + detail::iso_time(r.rp.first_us) + ", " +
               std::to_string(r.rp.duration_us) + "us in all; the call at line " + std::to_string(r.call_line) + ")\n";
    case record::kind::note: return {};
    }
    return {};
}

json call_json(const call& c) {
    return {{"kind", "call"},         {"line", c.line},        {"time", time_json(c.time_us)},
            {"thread", c.thread},     {"export", c.name},      {"arguments", c.arguments},
            {"result", c.result},     {"slot_after", c.slot_after}, {"pending", c.pending},
            {"return_line", c.return_line != 0 ? json(c.return_line) : json(nullptr)},
            {"duration_us", c.duration_us ? json(*c.duration_us) : json(nullptr)},
            {"failure", c.failure.empty() ? json(nullptr) : json(c.failure)},
            {"system_error", c.system_error ? json(*c.system_error) : json(nullptr)}};
}

// One event of the "events" array: a call's requests are written one at a time into it.
std::string record_json(const record& r, source_kind source, const call_check& check) {
    switch (r.what) {
    case record::kind::load:
        return detail::compact({{"kind", "load"}, {"line", r.l.line}, {"time", time_json(r.l.time_us)},
                                {"thread", r.l.thread}, {"version", r.l.version}, {"build", r.l.build}});
    case record::kind::call: {
        json c = call_json(r.c);
        c["warnings"] = check.warnings;
        c["notes"] = check.notes;
        std::string out = detail::compact(c);
        out.pop_back();  // the closing brace: the requests follow
        out += ",\"requests\":[";
        for (std::size_t i = 0; i < r.requests.size(); ++i)
            out += (i != 0 ? "," : "") + detail::compact(detail::request_json(source, r.requests[i], false));
        return out + "]}";
    }
    case record::kind::request: {
        json j = detail::request_json(source, r.r, true);
        if (source == source_kind::trace)
            j["call"] = r.call_line != 0 ? json({{"line", r.call_line}, {"export", call_name_of(r)}}) : json(nullptr);
        return detail::compact(j);
    }
    case record::kind::call_return:
        return detail::compact({{"kind", "return"}, {"line", r.c.return_line}, {"time", time_json(r.c.time_us)},
                                {"thread", r.c.thread}, {"export", r.c.name}, {"result", r.c.result},
                                {"slot_after", r.c.slot_after}, {"call_line", r.c.line},
                                {"duration_us", r.c.duration_us ? json(*r.c.duration_us) : json(nullptr)},
                                {"failure", r.c.failure.empty() ? json(nullptr) : json(r.c.failure)},
                                {"system_error", r.c.system_error ? json(*r.c.system_error) : json(nullptr)}});
    case record::kind::repeat:
        return detail::compact({{"kind", "repeat"}, {"line", r.rp.line}, {"time", time_json(r.rp.time_us)},
                                {"thread", r.rp.thread}, {"export", call_name_of(r)}, {"call_line", r.call_line},
                                {"times", r.rp.count}, {"first_time", detail::iso_time(r.rp.first_us)},
                                {"until", time_json(r.rp.time_us)}, {"duration_us", r.rp.duration_us}});
    case record::kind::note: return {};
    }
    return {};
}

}  // namespace

std::string failure_text(const call& c) {
    if (c.failure == "driver-refused" && c.system_error) return c.failure + " " + std::to_string(*c.system_error);
    return c.failure;
}

namespace detail {

const char* source_name(source_kind kind) { return source_text(kind); }

std::string call_result_text(const call& c) {
    std::string text = call_signature(c) + " -> " + c.result;
    if (c.slot_after != "-") text += ", slot " + c.slot_after;
    return text + outcome_text(c);
}

std::string duration_text(int64_t us) {
    if (us < 0) us = 0;
    const auto places = [](int64_t whole, int64_t thousandths, const char* unit) {
        std::string fraction = std::to_string(thousandths);
        return std::to_string(whole) + "." + std::string(3 - fraction.size(), '0') + fraction + " " + unit;
    };
    if (us < 1000) return std::to_string(us) + " us";
    if (us < 1'000'000) return places(us / 1000, us % 1000, "ms");
    return places(us / 1'000'000, us / 1000 % 1000, "s");
}

json request_json(source_kind source, const request& r, bool with_kind) {
    json j;
    if (with_kind) j["kind"] = "request";
    const bool trace = source == source_kind::trace;
    j[trace ? "line" : "frame"] = r.line;
    if (!trace) j["end_frame"] = r.end_line != 0 ? json(r.end_line) : json(nullptr);
    j["time"] = time_json(r.time_us);
    if (trace) j["thread"] = r.thread;
    else {
        j["bus"] = r.bus;
        j["device"] = r.device;
    }
    j["code"] = r.code;
    if (r.code == kVendorRequestCode) {
        j["request"] = r.request_code;
        j["register"] = r.number;
        j["index"] = r.index;
        j["direction"] = detail::direction_text(r);
    }
    j["length"] = r.length;
    j["data"] = hex_bytes(r.data);
    j["known"] = r.data.size();
    j["returned"] = r.returned ? json(*r.returned) : json(nullptr);
    j["result"] = outcome_text(r.result);
    j["repeats"] = r.repeats;
    if (trace) j["last_time"] = time_json(r.last_time_us);
    if (!trace) {
        json e = nullptr;
        if (r.ends_call)
            e = {{"text", r.ends_call->text},
                 {"export", r.ends_call->name},
                 {"result", r.ends_call->result},
                 {"slot_after", r.ends_call->slot_after.empty() ? json(nullptr) : json(r.ends_call->slot_after)},
                 {"duration", r.ends_call->duration.empty() ? json(nullptr) : json(r.ends_call->duration)},
                 {"failure", r.ends_call->failure.empty() ? json(nullptr) : json(r.ends_call->failure)},
                 {"system_error", r.ends_call->system_error ? json(*r.ends_call->system_error) : json(nullptr)}};
        j["ends_call"] = e;
    }
    const operation op = decode(r);
    json o;
    o["kind"] = op.kind;
    o["name"] = op.name;
    o["encoding"] = op.encoding;
    o["value"] = op.value ? json(*op.value) : json(nullptr);
    o["meaning"] = op.meaning;
    o["text"] = op.text;
    json parts = json::object();
    for (const auto& [name, value] : op.parts) parts[name] = value;
    o["parts"] = parts;
    o["values"] = op.values;
    o["notes"] = op.notes;
    o["warnings"] = op.warnings;
    j["operation"] = o;
    return j;
}

std::string dump(const json& j, bool pretty) {
    return j.dump(pretty ? 2 : -1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace detail

output_writer::output_writer(bool json, std::function<void(std::string_view)> put) : json_(json), put_(std::move(put)) {}

void output_writer::begin(source_kind source) {
    if (begun_) return;
    begun_ = true;
    if (json_) put_(std::string("{\"source\":\"") + source_text(source) + "\",\"events\":[");
}

void output_writer::add(const record& r, source_kind source) {
    if (r.what == record::kind::note) {
        if (notes_.size() < kMostNotesShown) notes_.push_back(r.note);
        else ++notes_left_out_;
        return;
    }
    switch (r.what) {
    case record::kind::load: ++loads_; break;
    case record::kind::call:
        ++calls_;
        for (const request& q : r.requests) {
            ++request_lines_;
            requests_ += q.repeats;
        }
        break;
    case record::kind::request:
        ++request_lines_;
        requests_ += r.r.repeats;
        break;
    case record::kind::repeat:  // the call made again, with its requests
        calls_ = detail::saturating_sum(calls_, r.rp.count);
        requests_ = detail::saturating_sum(requests_, detail::saturating_product(r.rp.count, r.rp.requests_each));
        break;
    default: break;
    }
    call_check check;
    if (r.what == record::kind::load || r.what == record::kind::call) {
        // The motion settings start afresh with each start of the library in a process.
        const std::string& thread = r.what == record::kind::load ? r.l.thread : r.c.thread;
        const std::string process = thread.substr(0, thread.find('/'));
        auto at = std::find_if(settings_.begin(), settings_.end(), [&](const auto& p) { return p.first == process; });
        if (at == settings_.end()) {
            if (settings_.size() >= kMostProcessesTracked) settings_.erase(settings_.begin());
            settings_.emplace_back(process, motion_settings{});
            at = settings_.end() - 1;
        }
        if (r.what == record::kind::load) at->second = {};
        else {
            check = check_call(r.c, r.requests, at->second);
            apply_setting(r.c, at->second);
        }
    }
    begin(source);
    if (json_) put_((events_++ == 0 ? "" : ",") + record_json(r, source, check));
    else put_(record_text(r, source, check));
}

void output_writer::finish(source_kind source, const read_end& end) {
    begin(source);
    if (json_) {
        const json counts = {{"loads", loads_}, {"calls", calls_}, {"request_lines", request_lines_}, {"requests", requests_}};
        json notes = json::array();
        for (const problem& note : notes_) {
            json n;
            if (note.line != 0) n[source == source_kind::trace ? "line" : "frame"] = note.line;
            n["message"] = note.message;
            notes.push_back(n);
        }
        json stopped = nullptr;
        if (end.ended == read_end::how::failed) stopped = {{"reason", "error"}, {"errors", end.errors}};
        else if (end.ended == read_end::how::interrupted) stopped = {{"reason", "interrupted"}};
        put_("],\"counts\":" + detail::compact(counts) + ",\"notes\":" + detail::compact(notes) +
             ",\"notes_left_out\":" + std::to_string(notes_left_out_) + ",\"stopped\":" + detail::compact(stopped) + "}\n");
        return;
    }
    if (end.ended != read_end::how::complete) return;  // the error or the interrupt is told on its own
    std::string out = std::string(source_text(source)) + ": ";
    if (source == source_kind::trace) out += std::to_string(loads_) + " loads, " + std::to_string(calls_) + " calls, ";
    out += std::to_string(request_lines_) + " request lines (" + std::to_string(requests_) + " requests)\n";
    if (!notes_.empty()) {
        out += "notes:\n";
        for (const problem& note : notes_)
            out += "  " + (note.line != 0 ? place(source, note.line) + ": " : std::string()) + note.message + "\n";
        if (notes_left_out_ != 0) out += "  ... and " + std::to_string(notes_left_out_) + " more\n";
    }
    put_(out);
}

std::string render_text(const session& s) {
    std::string out;
    output_writer writer(false, [&out](std::string_view text) { out += text; });
    for (const record& r : records_of(s)) writer.add(r, s.source);
    writer.finish(s.source);
    return out;
}

std::string render_json(const session& s, bool pretty) {
    std::string out;
    output_writer writer(true, [&out](std::string_view text) { out += text; });
    for (const record& r : records_of(s)) writer.add(r, s.source);
    writer.finish(s.source);
    if (!pretty) return out;
    return detail::dump(json::parse(out), true);
}

uint64_t request_count(const session& s) {
    uint64_t count = 0;
    for (const request& r : s.requests) count = detail::saturating_sum(count, r.repeats);
    for (const call& c : s.calls)
        for (const repeat_run& run : c.repeats)
            count = detail::saturating_sum(count, detail::saturating_product(run.count, run.requests_each));
    return count;
}

}  // namespace tracekit
