// A session as text for people and as JSON for scripts. Both say the same things in the same
// order: the library's loads, each export call with the requests it made, and requests made
// outside any call (every request of a capture), each decoded into its board operation.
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

// The session's things in file order: loads, calls and the requests outside any call.
struct event {
    std::size_t line;
    enum { load_event, call_event, request_event } kind;
    std::size_t index;
};

std::vector<event> events_of(const session& s) {
    std::vector<event> events;
    for (std::size_t i = 0; i < s.loads.size(); ++i) events.push_back({s.loads[i].line, event::load_event, i});
    for (std::size_t i = 0; i < s.calls.size(); ++i) events.push_back({s.calls[i].line, event::call_event, i});
    for (std::size_t i = 0; i < s.requests.size(); ++i)
        if (s.requests[i].call == kNoCall) events.push_back({s.requests[i].line, event::request_event, i});
    std::stable_sort(events.begin(), events.end(), [](const event& a, const event& b) { return a.line < b.line; });
    return events;
}

std::string call_text(const call& c) {
    std::string text = detail::call_signature(c);
    if (c.pending && c.return_line == 0) return text + " -> never returned";
    text += " -> " + c.result;
    if (c.slot_after != "-") text += ", slot " + c.slot_after;
    if (c.pending && c.return_line != c.line) text += " (returned at line " + std::to_string(c.return_line) + ")";
    return text;
}

std::string request_columns(const request& r) {
    if (r.code != kVendorRequestCode) return "code " + hex(r.code, 6) + " " + std::to_string(r.length);
    return std::string(detail::direction_text(r)) + " " + hex(r.request_code, 2) + " " + hex(r.number, 4) + " " +
           std::to_string(r.length);
}

std::string request_line(const session& s, const request& r) {
    const operation op = decode(r);
    std::string line = place(s, r.line);
    if (r.end_line != 0) line += "-" + std::to_string(r.end_line);
    while (line.size() < 14) line += ' ';
    if (s.source != source_kind::trace) {
        line += (r.time_us ? detail::iso_time(*r.time_us) : std::string("(no time)")) + "  ";
        line += "bus " + std::to_string(r.bus) + " device " + std::to_string(r.device) + "  ";
    }
    std::string columns = request_columns(r);
    while (columns.size() < 16) columns += ' ';
    line += columns + " " + op.text;
    if (r.repeats > 1) line += "  x" + std::to_string(r.repeats);
    for (const std::string& note : op.notes) line += "  [" + note + "]";
    return line;
}

// A time for people ("-" when there is none) and for scripts (null when there is none).
std::string time_text(const std::optional<int64_t>& time_us) { return time_us ? detail::iso_time(*time_us) : "-"; }
json time_json(const std::optional<int64_t>& time_us) { return time_us ? json(detail::iso_time(*time_us)) : json(nullptr); }

}  // namespace

std::string render_text(const session& s) {
    std::string out = std::string(source_text(s.source)) + ": ";
    if (s.source == source_kind::trace)
        out += std::to_string(s.loads.size()) + " loads, " + std::to_string(s.calls.size()) + " calls, ";
    out += std::to_string(s.requests.size()) + " request lines (" + std::to_string(request_count(s)) + " requests)\n";
    for (const event& e : events_of(s)) {
        switch (e.kind) {
        case event::load_event: {
            const load& l = s.loads[e.index];
            out += place(s, l.line) + "  " + time_text(l.time_us) + "  " + l.thread + "  load boardlink " + l.version +
                   " " + l.build + "\n";
            break;
        }
        case event::call_event: {
            const call& c = s.calls[e.index];
            out += place(s, c.line) + "  " + time_text(c.time_us) + "  " + c.thread + "  " + call_text(c) + "\n";
            for (const std::size_t index : c.requests) out += "    " + request_line(s, s.requests[index]) + "\n";
            break;
        }
        case event::request_event: out += request_line(s, s.requests[e.index]) + "\n"; break;
        }
    }
    if (!s.notes.empty()) {
        out += "notes:\n";
        for (const problem& note : s.notes)
            out += "  " + (note.line != 0 ? place(s, note.line) + ": " : std::string()) + note.message + "\n";
    }
    return out;
}

namespace detail {

json request_json(const session& s, const request& r, bool with_kind) {
    json j;
    if (with_kind) j["kind"] = "request";
    const bool trace = s.source == source_kind::trace;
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
    j["result"] = outcome_text(r.result);
    j["repeats"] = r.repeats;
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
    j["operation"] = o;
    return j;
}

std::string dump(const json& j, bool pretty) {
    return j.dump(pretty ? 2 : -1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace detail

std::string render_json(const session& s, bool pretty) {
    json root;
    root["source"] = source_text(s.source);
    root["counts"] = {{"loads", s.loads.size()}, {"calls", s.calls.size()}, {"request_lines", s.requests.size()},
                      {"requests", request_count(s)}};
    json events = json::array();
    for (const event& e : events_of(s)) {
        json j;
        switch (e.kind) {
        case event::load_event: {
            const load& l = s.loads[e.index];
            j = {{"kind", "load"}, {"line", l.line}, {"time", time_json(l.time_us)}, {"thread", l.thread},
                 {"version", l.version}, {"build", l.build}};
            break;
        }
        case event::call_event: {
            const call& c = s.calls[e.index];
            j = {{"kind", "call"},         {"line", c.line},        {"time", time_json(c.time_us)},
                 {"thread", c.thread},     {"export", c.name},      {"arguments", c.arguments},
                 {"result", c.result},     {"slot_after", c.slot_after}, {"pending", c.pending},
                 {"return_line", c.return_line != 0 ? json(c.return_line) : json(nullptr)}};
            json requests = json::array();
            for (const std::size_t index : c.requests) requests.push_back(detail::request_json(s, s.requests[index], false));
            j["requests"] = requests;
            break;
        }
        case event::request_event:
            j = detail::request_json(s, s.requests[e.index], true);
            break;
        }
        events.push_back(std::move(j));
    }
    root["events"] = events;
    json notes = json::array();
    for (const problem& note : s.notes) {
        json n;
        if (note.line != 0) n[s.source == source_kind::trace ? "line" : "frame"] = note.line;
        n["message"] = note.message;
        notes.push_back(n);
    }
    root["notes"] = notes;
    return detail::dump(root, pretty);
}

uint64_t request_count(const session& s) {
    uint64_t count = 0;
    for (const request& r : s.requests) count += r.repeats;
    return count;
}

}  // namespace tracekit
