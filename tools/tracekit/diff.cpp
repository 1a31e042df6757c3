// Where two sessions part: their requests compared in order, repeats counted one by one, with
// what cannot be the same between two runs set aside: times, threads, handles and the shared
// buffer's address. A trace and a capture compare by their control requests alone, since driver
// calls that never reach the bus are not in a capture.
#include "common.h"
#include "render_json.h"
#include "tracekit.h"
#include "wire.h"

namespace tracekit {
namespace {

class cursor {
public:
    cursor(const session& s, bool driver_calls) : s_(s), driver_calls_(driver_calls) { skip(); }

    const request* current() const { return index_ < s_.requests.size() ? &s_.requests[index_] : nullptr; }
    uint32_t left() const { return current()->repeats - used_; }
    uint32_t repeat() const { return used_ + 1; }

    void advance(uint32_t count) {
        used_ += count;
        if (used_ == current()->repeats) {
            ++index_;
            used_ = 0;
            skip();
        }
    }

    uint64_t total() const {
        uint64_t count = 0;
        for (const request& r : s_.requests)
            if (compared(r)) count += r.repeats;
        return count;
    }

private:
    bool compared(const request& r) const { return r.code == kVendorRequestCode || driver_calls_; }
    void skip() {
        while (index_ < s_.requests.size() && (!compared(s_.requests[index_]) || s_.requests[index_].repeats == 0)) ++index_;
    }

    const session& s_;
    bool driver_calls_;
    std::size_t index_ = 0;
    uint32_t used_ = 0;
};

// What differs between two requests, or nothing.
std::string difference(const request& a, const request& b, const diff_options& options) {
    if (a.code != b.code || a.length != b.length) return "request";
    if (a.code == kVendorRequestCode) {
        if (a.request_code != b.request_code || a.number != b.number || a.index != b.index || a.read != b.read)
            return "request";
        if (!a.read && a.data != b.data) return "written data";
    } else if (a.code != boardlink::wire::kBufferAddressCode && a.data != b.data) {
        return "written data";
    }
    if (a.result != b.result) return "result";
    if (a.read && options.answers && a.data != b.data) return "answer";
    return {};
}

std::string side_text(const char* label, const diff_side& side) {
    if (side.at == nullptr) return std::string(label) + ": ends after " + std::to_string(side.total) + " requests\n";
    const session& s = *side.in;
    const request& r = *side.at;
    const operation op = decode(r);
    std::string text = std::string(label) + ": " + detail::place(s, r.line);
    if (r.repeats > 1) text += " (" + std::to_string(side.repeat) + " of " + std::to_string(r.repeats) + " alike)";
    if (r.call != kNoCall && r.call < s.calls.size()) text += " in " + s.calls[r.call].name;
    text += ": ";
    if (r.code == kVendorRequestCode) text += std::string(detail::direction_text(r)) + " " + std::to_string(r.length) + " bytes  ";
    return text + op.text + "\n";
}

}  // namespace

diff_result diff(const session& a, const session& b, const diff_options& options) {
    const bool driver_calls = a.source == source_kind::trace && b.source == source_kind::trace;
    cursor left(a, driver_calls), right(b, driver_calls);
    diff_result d;
    d.a.in = &a;
    d.b.in = &b;
    d.a.total = left.total();
    d.b.total = right.total();
    while (true) {
        const request* ra = left.current();
        const request* rb = right.current();
        if (ra == nullptr || rb == nullptr) {
            if (ra == nullptr && rb == nullptr) return d;
            d.what = "end";
        } else {
            d.what = difference(*ra, *rb, options);
        }
        if (!d.what.empty()) {
            d.alike = false;
            d.a.at = ra;
            d.b.at = rb;
            d.a.repeat = ra != nullptr ? left.repeat() : 0;
            d.b.repeat = rb != nullptr ? right.repeat() : 0;
            return d;
        }
        const uint32_t step = std::min(left.left(), right.left());
        left.advance(step);
        right.advance(step);
        d.common += step;
    }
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
        if (s.at != nullptr && s.in != nullptr) {
            j["repeat"] = s.repeat;
            j["call"] = s.at->call != kNoCall && s.at->call < s.in->calls.size() ? nlohmann::ordered_json(s.in->calls[s.at->call].name)
                                                                                 : nlohmann::ordered_json(nullptr);
            j["request"] = detail::request_json(*s.in, *s.at, false);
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
