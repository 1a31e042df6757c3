// Where two sessions part: their requests compared in order, repeats counted one by one, with
// what cannot be the same between two runs set aside: times, threads, handles and the shared
// buffer's address. A trace and a capture compare by their control requests alone, since driver
// calls that never reach the bus are not in a capture; and by the bytes both know, since a trace
// shows at most 512 bytes of a transfer where a capture holds them all (or the other way round,
// when the capture was cut). Both sides are read as streams in lockstep: the result keeps copies
// of the requests where they part, nothing else.
#include <algorithm>

#include "common.h"
#include "render_json.h"
#include "tracekit.h"
#include "wire.h"

namespace tracekit {
namespace {

// Requests in order, each with the export of the call it belongs to.
class request_feed {
public:
    virtual ~request_feed() = default;
    virtual bool next(request& r, std::string& call) = 0;
};

class session_feed : public request_feed {
public:
    explicit session_feed(const session& s) : s_(s) {}
    bool next(request& r, std::string& call) override {
        if (at_ >= s_.requests.size()) return false;
        r = s_.requests[at_++];
        call = r.call != kNoCall && r.call < s_.calls.size() ? s_.calls[r.call].name : std::string();
        return true;
    }

private:
    const session& s_;
    std::size_t at_ = 0;
};

class reader_feed : public request_feed {
public:
    explicit reader_feed(reader& in) : in_(in) {}
    bool next(request& r, std::string& call) override {
        while (nested_ >= record_.requests.size() || record_.what != record::kind::call) {
            if (!in_.next(record_)) return false;
            nested_ = 0;
            if (record_.what == record::kind::request) {
                r = std::move(record_.r);
                call = record_.call_name ? *record_.call_name : std::string();
                record_ = {};
                return true;
            }
        }
        r = std::move(record_.requests[nested_++]);
        call = record_.c.name;
        return true;
    }

private:
    reader& in_;
    record record_;
    std::size_t nested_ = 0;
};

// The request compared now, and how many of its repeats are left.
class cursor {
public:
    cursor(request_feed& feed, bool driver_calls) : feed_(feed), driver_calls_(driver_calls) { fetch(); }

    const request* current() const { return ended_ ? nullptr : &current_; }
    const std::string& call() const { return call_; }
    uint32_t left() const { return current_.repeats - used_; }
    uint32_t repeat() const { return used_ + 1; }
    uint64_t total() const { return total_; }

    void advance(uint32_t count) {
        used_ += count;
        if (used_ == current_.repeats) fetch();
    }

    // Reads the rest, counting.
    void drain() {
        while (!ended_) fetch();
    }

private:
    bool compared(const request& r) const { return r.code == kVendorRequestCode || driver_calls_; }
    void fetch() {
        used_ = 0;
        while (feed_.next(current_, call_)) {
            if (!compared(current_) || current_.repeats == 0) continue;
            total_ += current_.repeats;
            return;
        }
        ended_ = true;
    }

    request_feed& feed_;
    bool driver_calls_;
    request current_;
    std::string call_;
    uint32_t used_ = 0;
    uint64_t total_ = 0;
    bool ended_ = false;
};

// Whether the bytes both sides know are the same.
bool alike_as_known(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const std::size_t known = std::min(a.size(), b.size());
    return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(known), b.begin());
}

// A read that says it returned fewer bytes than the other shows.
bool returned_fewer(const request& a, const request& b) { return a.returned && b.data.size() > *a.returned; }

// What differs between two requests, or nothing.
std::string difference(const request& a, const request& b, const diff_options& options) {
    if (a.code != b.code || a.length != b.length) return "request";
    if (a.code == kVendorRequestCode) {
        if (a.request_code != b.request_code || a.number != b.number || a.index != b.index || a.read != b.read)
            return "request";
        if (!a.read && !alike_as_known(a.data, b.data)) return "written data";
    } else if (a.code != boardlink::wire::kBufferAddressCode && !alike_as_known(a.data, b.data)) {
        return "written data";
    }
    if (a.result != b.result) return "result";
    if (a.read && options.answers) {
        if (a.returned && b.returned && *a.returned != *b.returned) return "answer";
        if (returned_fewer(a, b) || returned_fewer(b, a) || !alike_as_known(a.data, b.data)) return "answer";
    }
    return {};
}

diff_result compare(request_feed& a, source_kind a_source, request_feed& b, source_kind b_source,
                    const diff_options& options) {
    const bool driver_calls = a_source == source_kind::trace && b_source == source_kind::trace;
    cursor left(a, driver_calls), right(b, driver_calls);
    diff_result d;
    d.a.source = a_source;
    d.b.source = b_source;
    while (true) {
        const request* ra = left.current();
        const request* rb = right.current();
        if (ra == nullptr && rb == nullptr) break;
        d.what = ra == nullptr || rb == nullptr ? "end" : difference(*ra, *rb, options);
        if (!d.what.empty()) {
            d.alike = false;
            if (ra != nullptr) {
                d.a.at = *ra;
                d.a.call = left.call();
                d.a.repeat = left.repeat();
            }
            if (rb != nullptr) {
                d.b.at = *rb;
                d.b.call = right.call();
                d.b.repeat = right.repeat();
            }
            left.drain();
            right.drain();
            break;
        }
        const uint32_t step = std::min(left.left(), right.left());
        left.advance(step);
        right.advance(step);
        d.common += step;
    }
    d.a.total = left.total();
    d.b.total = right.total();
    return d;
}

std::string side_text(const char* label, const diff_side& side) {
    if (!side.at) return std::string(label) + ": ends after " + std::to_string(side.total) + " requests\n";
    const request& r = *side.at;
    const operation op = decode(r);
    std::string text = std::string(label) + ": " + detail::place(side.source, r.line);
    if (r.repeats > 1) text += " (" + std::to_string(side.repeat) + " of " + std::to_string(r.repeats) + " alike)";
    if (!side.call.empty()) text += " in " + side.call;
    text += ": ";
    if (r.code == kVendorRequestCode) text += std::string(detail::direction_text(r)) + " " + std::to_string(r.length) + " bytes  ";
    return text + op.text + "\n";
}

}  // namespace

diff_result diff(const session& a, const session& b, const diff_options& options) {
    session_feed left(a), right(b);
    return compare(left, a.source, right, b.source, options);
}

diff_result diff(reader& a, reader& b, const diff_options& options) {
    reader_feed left(a), right(b);
    // Whether a side is a trace is known from its first bytes; a capture's kind (USBPcap or usbmon)
    // by its first request, so it is taken again at the end.
    diff_result d = compare(left, a.source(), right, b.source(), options);
    d.a.source = a.source();
    d.b.source = b.source();
    return d;
}

std::string render_diff_text(const diff_result& d) {
    if (d.alike) return "the sessions are alike: " + std::to_string(d.common) + " requests, in the same order\n";
    std::string out = "the sessions part after " + std::to_string(d.common) + " alike requests";
    if (d.what == "end") out += ": one ends there\n";
    else out += ", at request " + std::to_string(d.common + 1) + ": the " + d.what + (d.what == "written data" ? " differ\n" : " differs\n");
    out += side_text("A", d.a);
    out += side_text("B", d.b);
    out += "A holds " + std::to_string(d.a.total) + " requests, B " + std::to_string(d.b.total) + "\n";
    return out;
}

std::string render_diff_json(const diff_result& d, bool pretty) {
    nlohmann::ordered_json root;
    root["alike"] = d.alike;
    root["common"] = d.common;
    root["what"] = d.alike ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(d.what);
    const auto side = [&](const diff_side& s) {
        nlohmann::ordered_json j;
        j["total"] = s.total;
        if (s.at) {
            j["repeat"] = s.repeat;
            j["call"] = s.call.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s.call);
            j["request"] = detail::request_json(s.source, *s.at, false);
        } else {
            j["request"] = nullptr;
        }
        return j;
    };
    root["a"] = side(d.a);
    root["b"] = side(d.b);
    return detail::dump(root, pretty);
}

}  // namespace tracekit
