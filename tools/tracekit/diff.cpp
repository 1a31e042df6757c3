// Where two sessions differ: their steps compared in order, with what cannot be the same between
// two runs set aside: times, threads, durations, handles and the shared buffer's address.
//
// A step is an export call with the requests written under it when both files are traces, else a
// request; alike requests in a row within a step, and alike steps in a row, are one (a FIFO wait
// of 73558 reads is the same step as one of 51428, and so is a status export polled 90 times or
// 60); and of reads of one register in a row only the last counts, so a wait that read "not
// prepared" any number of times, none included, is alike. A trace and a capture compare by their control requests alone, since driver calls that
// never reach the bus are not in a capture; and by the bytes both know, since a trace shows at
// most 512 bytes of a transfer where a capture holds them all (or the other way round, when the
// capture was cut).
//
// Both sides are read as streams side by side, each through a look-ahead of at most kDiffWindow
// steps: after a difference the nearest place where the two stand alike again within it (the same
// export, or a request to the same register) is taken, and the comparison goes on from there. The result keeps copies of the steps where they differ, up
// to the limit, nothing else.
#include <algorithm>
#include <deque>

#include "common.h"
#include "exports.h"
#include "render_json.h"
#include "tracekit.h"
#include "wire.h"

namespace tracekit {
namespace {

// ---- Records in, from a session or a reader ----------------------------------------------------------

class record_feed {
public:
    virtual ~record_feed() = default;
    virtual bool next(record& r) = 0;
};

class session_records : public record_feed {
public:
    explicit session_records(const session& s) : records_(records_of(s)) {}
    bool next(record& r) override {
        if (at_ >= records_.size()) return false;
        r = std::move(records_[at_++]);
        return true;
    }

private:
    std::vector<record> records_;
    std::size_t at_ = 0;
};

class reader_records : public record_feed {
public:
    explicit reader_records(reader& in) : in_(in) {}
    bool next(record& r) override { return in_.next(r); }

private:
    reader& in_;
};

std::string_view process_of(std::string_view thread) { return thread.substr(0, thread.find('/')); }

// The records of one picked session (all of them when none is picked).
class session_filter {
public:
    explicit session_filter(const session_pick& pick) : pick_(pick) {}

    bool take(const record& r) {
        if (!pick_.any()) return true;
        const std::string_view thread = r.what == record::kind::load      ? std::string_view(r.l.thread)
                                         : r.what == record::kind::request ? std::string_view(r.r.thread)
                                         : r.what == record::kind::note    ? std::string_view()
                                                                           : std::string_view(r.c.thread);
        if (r.what == record::kind::load) {
            ++loads_;
            const std::string_view process = process_of(thread);
            if (active_ && process == process_) {
                active_ = false;  // the library started again in the picked session's process
                ended_ = true;
            }
            if (!found_ && !ended_) {
                const bool picked = pick_.number != 0 ? loads_ == pick_.number
                                                      : std::to_string(*pick_.pid) == process;
                if (picked) {
                    found_ = active_ = true;
                    process_ = std::string(process);
                }
            }
            return false;
        }
        return active_ && r.what != record::kind::note && process_of(thread) == process_;
    }
    bool found() const { return found_; }

private:
    session_pick pick_;
    uint64_t loads_ = 0;
    bool found_ = false, active_ = false, ended_ = false;
    std::string process_;
};

// ---- Steps ------------------------------------------------------------------------------------------

struct step_request {
    request r;
    uint64_t run = 1;  // alike requests in a row it stands for
};

struct step {
    enum class kind { call, call_return, request };
    kind what = kind::request;
    call c;                             // call, call_return (without its request indexes)
    std::vector<step_request> requests; // call: its requests; request: the one
    std::string call_name;              // request: the export of its call ("": none)
    std::size_t call_line = 0;          // request: the line of its call (0: none)
    uint64_t run = 1;                   // alike steps in a row it stands for
    uint64_t request_count = 0;         // requests it stands for, repeats counted
    std::size_t line() const {
        if (what != kind::request) return what == kind::call_return && c.return_line != 0 ? c.return_line : c.line;
        return requests.empty() ? 0 : requests.front().r.line;
    }
};

struct step_difference {
    std::string what, detail;
    std::size_t request = 0;  // the request of the steps where they differ
};

// Whether the bytes both sides know are the same.
bool alike_as_known(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const std::size_t known = std::min(a.size(), b.size());
    return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(known), b.begin());
}

// A read that says it returned fewer bytes than the other shows.
bool returned_fewer(const request& a, const request& b) { return a.returned && b.data.size() > *a.returned; }

// What differs between two requests, or nothing. Repeat counts are no difference.
std::string request_difference(const request& a, const request& b, bool answers) {
    if (a.code != b.code || a.length != b.length) return "request";
    if (a.code == kVendorRequestCode) {
        if (a.request_code != b.request_code || a.number != b.number || a.index != b.index || a.read != b.read)
            return "request";
        if (!a.read && !alike_as_known(a.data, b.data)) return "written data";
    } else if (a.code != boardlink::wire::kBufferAddressCode && !alike_as_known(a.data, b.data)) {
        return "written data";
    }
    if (a.result != b.result) return "result";
    if (a.read && answers) {
        if (a.returned && b.returned && *a.returned != *b.returned) return "answer";
        if (returned_fewer(a, b) || returned_fewer(b, a) || !alike_as_known(a.data, b.data)) return "answer";
    }
    return {};
}

// A read followed by a read of the same register: a poll (a FIFO wait) that had not yet got the
// answer it waits for. Only its last read counts, so a wait of any length, none included, is alike.
bool poll_before(const request& a, const request& b) {
    return a.read && b.read && a.code == kVendorRequestCode && b.code == kVendorRequestCode &&
           a.request_code == b.request_code && a.number == b.number && a.index == b.index && a.length == b.length;
}

// A handle or address as a run would see it: closed (0), none ("-"), or some handle.
std::string_view handle_class(std::string_view text) {
    if (text == "-" || text == "...") return text;
    return text == "0x0" || text == "0" || text == "null" ? "0" : "handle";
}

// An argument that is an address or a handle: its value differs from run to run.
bool address_argument(const detail::export_row* row, std::size_t index) {
    if (row == nullptr) return false;
    std::size_t at = 0;
    for (std::size_t i = 0; at < row->shape.size(); ++i) {
        const std::size_t end = std::min(row->shape.find(' ', at), row->shape.size());
        if (i == index) return row->shape[at] == 's' || row->shape[at] == 'p';
        at = end + 1;
    }
    return false;
}

std::string argument_label(const detail::export_row* row, std::size_t index) {
    const std::string_view name = row != nullptr ? detail::parameter_name(*row, index) : std::string_view();
    return name.empty() ? "argument " + std::to_string(index + 1) : std::string(name);
}

step_difference call_difference(const call& a, const call& b) {
    if (a.name != b.name) return {"export", a.name + ", " + b.name};
    const detail::export_row* row = detail::find_export(a.name);
    if (a.arguments.size() != b.arguments.size())
        return {"argument", std::to_string(a.arguments.size()) + " arguments, " + std::to_string(b.arguments.size())};
    for (std::size_t i = 0; i < a.arguments.size(); ++i) {
        if (address_argument(row, i)) {
            if (handle_class(a.arguments[i]) != handle_class(b.arguments[i]))
                return {"argument", argument_label(row, i) + ": " + a.arguments[i] + ", " + b.arguments[i]};
            continue;
        }
        if (a.arguments[i] != b.arguments[i])
            return {"argument", argument_label(row, i) + ": " + a.arguments[i] + ", " + b.arguments[i]};
    }
    const bool handle_result = row != nullptr && row->handle_result;
    if (handle_result ? handle_class(a.result) != handle_class(b.result) : a.result != b.result)
        return {"call result", a.result + ", " + b.result};
    if (handle_class(a.slot_after) != handle_class(b.slot_after))
        return {"slot", a.slot_after + ", " + b.slot_after};
    return {};
}

step_difference difference(const step& a, const step& b, bool answers) {
    if (a.what != b.what) {
        const auto name = [](const step& s) {
            return s.what == step::kind::call ? s.c.name : s.what == step::kind::call_return ? "return of " + s.c.name
                                                                                               : std::string("a request");
        };
        return {"export", name(a) + ", " + name(b)};
    }
    if (a.what != step::kind::request) {
        step_difference d = call_difference(a.c, b.c);
        if (!d.what.empty()) return d;
    }
    const std::size_t both = std::min(a.requests.size(), b.requests.size());
    for (std::size_t i = 0; i < both; ++i) {
        std::string what = request_difference(a.requests[i].r, b.requests[i].r, answers);
        if (!what.empty()) return {std::move(what), {}, i};
    }
    if (a.requests.size() != b.requests.size())
        return {"requests", "A's call made " + std::to_string(a.requests.size()) + " requests, B's " + std::to_string(b.requests.size()),
                both};
    return {};
}

// Steps from records, alike ones in a row made one.
class step_feed {
public:
    step_feed(record_feed& records, const session_pick& pick, bool calls, bool driver_calls)
        : records_(records), filter_(pick), calls_(calls), driver_calls_(driver_calls) {}

    bool next(step& out) {
        if (!have_held_ && !raw(held_)) return false;
        have_held_ = false;
        out = std::move(held_);
        held_ = {};
        while (raw(held_)) {
            // A call written before it returned: its later requests and its return belong to it.
            if (out.what == step::kind::call && out.run == 1 && out.c.pending && held_.call_line == out.c.line) {
                if (held_.what == step::kind::call_return) {
                    out.c.result = held_.c.result;
                    out.c.slot_after = held_.c.slot_after;
                } else {
                    for (step_request& q : held_.requests) add(out, std::move(q.r));
                }
                held_ = {};
                continue;
            }
            if (difference(out, held_, true).what.empty()) {
                out.run += held_.run;
                out.request_count += held_.request_count;
                held_ = {};
                continue;
            }
            if (out.what == step::kind::request && held_.what == step::kind::request && !out.requests.empty() &&
                !held_.requests.empty() && poll_before(out.requests.back().r, held_.requests.front().r)) {
                held_.request_count += out.request_count;
                out = std::move(held_);
                held_ = {};
                continue;
            }
            have_held_ = true;
            break;
        }
        ++steps_;
        requests_ += out.request_count;
        return true;
    }

    bool session_found() const { return filter_.found(); }
    uint64_t steps() const { return steps_; }
    uint64_t requests() const { return requests_; }

private:
    bool compared(const request& r) const { return (r.code == kVendorRequestCode || driver_calls_) && r.repeats != 0; }

    static void add(step& s, request r) {
        s.request_count += r.repeats;
        if (!s.requests.empty() && request_difference(s.requests.back().r, r, true).empty()) {
            s.requests.back().run += r.repeats;
            return;
        }
        if (!s.requests.empty() && poll_before(s.requests.back().r, r)) {
            // The poll's earlier answers, however many, make no difference: its last one does.
            const uint64_t run = r.repeats;
            s.requests.back() = {std::move(r), run};
            return;
        }
        const uint64_t run = r.repeats;
        s.requests.push_back({std::move(r), run});
    }

    // The next step before alike ones are joined.
    bool raw(step& s) {
        while (true) {
            if (!queued_.empty()) {
                s = {};
                s.what = step::kind::request;
                s.call_name = queued_name_;
                add(s, std::move(queued_.front()));
                queued_.pop_front();
                return true;
            }
            if (!records_.next(record_)) return false;
            if (!filter_.take(record_)) continue;
            switch (record_.what) {
            case record::kind::call:
                if (calls_) {
                    s = {};
                    s.what = step::kind::call;
                    s.c = std::move(record_.c);
                    s.c.requests.clear();
                    for (request& r : record_.requests)
                        if (compared(r)) add(s, std::move(r));
                    return true;
                }
                for (request& r : record_.requests)
                    if (compared(r)) queued_.push_back(std::move(r));
                queued_name_ = record_.c.name;
                break;
            case record::kind::request:
                if (!compared(record_.r)) break;
                s = {};
                s.what = step::kind::request;
                s.call_name = record_.call_name ? *record_.call_name : std::string();
                s.call_line = record_.call_line;
                add(s, std::move(record_.r));
                return true;
            case record::kind::call_return:
                if (!calls_) break;
                s = {};
                s.what = step::kind::call_return;
                s.c = std::move(record_.c);
                s.c.requests.clear();
                s.call_line = s.c.line;
                return true;
            // Identical calls in a row are one step: their repeat lines add none.
            case record::kind::repeat:
            case record::kind::load:
            case record::kind::note: break;
            }
        }
    }

    record_feed& records_;
    session_filter filter_;
    bool calls_, driver_calls_;
    record record_;
    std::deque<request> queued_;
    std::string queued_name_;
    step held_;
    bool have_held_ = false;
    uint64_t steps_ = 0, requests_ = 0;
};

// A side's steps from the one compared now on, with a bounded look-ahead.
class side {
public:
    explicit side(step_feed& feed) : feed_(feed) {}

    // Whether step `i` (from 0, the one compared now) is there, reading up to it.
    bool has(std::size_t i) {
        while (ahead_.size() <= i && !ended_) {
            step s;
            if (feed_.next(s)) ahead_.push_back(std::move(s));
            else ended_ = true;
        }
        return i < ahead_.size();
    }
    const step& operator[](std::size_t i) const { return ahead_[i]; }
    void drop(std::size_t count) {
        for (std::size_t i = 0; i < count && !ahead_.empty(); ++i) {
            ahead_.pop_front();
            ++position_;
        }
    }
    void drain() {
        while (has(0)) drop(ahead_.size());
    }
    uint64_t position() const { return position_; }  // the steps before the one compared now

private:
    step_feed& feed_;
    std::deque<step> ahead_;
    bool ended_ = false;
    uint64_t position_ = 0;
};

// Steps that stand in the same place: the same export (two calls, two returns), or requests to
// the same register in the same direction. Unlike steps meet again at the nearest pair of them.
bool similar(const step& a, const step& b) {
    if (a.what != b.what) return false;
    if (a.what != step::kind::request) return a.c.name == b.c.name;
    if (a.requests.empty() || b.requests.empty()) return a.requests.empty() && b.requests.empty();
    const request& x = a.requests.front().r;
    const request& y = b.requests.front().r;
    return x.code == y.code && x.request_code == y.request_code && x.number == y.number && x.read == y.read;
}

diff_side side_of(side& s, std::size_t count, const step_difference* d) {
    diff_side out;
    out.steps = count;
    if (!s.has(0)) return out;
    const step& first = s[0];
    out.step = s.position() + 1;
    out.run = first.run;
    out.line = first.line();
    if (first.what != step::kind::request) out.in_call = first.c;
    else out.call_name = first.call_name;
    // A call is shown with the request where the two differ, if they differ in one.
    const bool in_request = d != nullptr && (d->what == "request" || d->what == "written data" || d->what == "answer" ||
                                             d->what == "result" || d->what == "requests");
    const std::size_t at = d != nullptr ? d->request : 0;
    if (at < first.requests.size() && (first.what == step::kind::request || in_request)) {
        out.at = first.requests[at].r;
        out.request_run = first.requests[at].run;
        out.line = out.at->line;
    }
    if (first.what == step::kind::call) out.call_name = first.c.name;
    return out;
}

diff_result compare(record_feed& a, source_kind a_source, record_feed& b, source_kind b_source,
                    const diff_options& options) {
    const bool traces = a_source == source_kind::trace && b_source == source_kind::trace;
    step_feed feed_a(a, options.session_a, traces, traces), feed_b(b, options.session_b, traces, traces);
    side left(feed_a), right(feed_b);
    const auto alike = [&](std::size_t i, std::size_t j) { return difference(left[i], right[j], options.answers).what.empty(); };

    diff_result d;
    d.a.source = a_source;
    d.b.source = b_source;
    const std::size_t limit = std::clamp<std::size_t>(options.limit, 1, kMostDiffLimit);
    while (true) {
        const bool has_a = left.has(0), has_b = right.has(0);
        if (!has_a && !has_b) break;
        if (has_a && has_b && alike(0, 0)) {
            left.drop(1);
            right.drop(1);
            ++d.common;
            continue;
        }
        d.alike = false;
        if (d.differences.size() == limit) {
            d.more = true;
            break;
        }
        // Two steps in the same place that differ are one difference; else the nearest place where
        // they stand alike again: the fewest steps set aside on both sides.
        std::size_t skip_a = 0, skip_b = 0;
        bool found = false;
        if (has_a && has_b && similar(left[0], right[0])) {
            skip_a = skip_b = 1;
            found = true;
        }
        // Of the pairs as near, the one that is alike and stays alike the longest.
        const auto score = [&](std::size_t i, std::size_t j) {
            std::size_t agreeing = 0;
            while (agreeing < 4 && i + agreeing < kDiffWindow && j + agreeing < kDiffWindow && left.has(i + agreeing) &&
                   right.has(j + agreeing) && alike(i + agreeing, j + agreeing))
                ++agreeing;
            return agreeing;
        };
        for (std::size_t total = 1; !found && total <= 2 * kDiffWindow; ++total) {
            std::size_t best = 0;
            bool any = false;
            for (std::size_t i = 0; i <= total; ++i) {
                const std::size_t j = total - i;
                if (i >= kDiffWindow || j >= kDiffWindow) continue;
                if (!left.has(i) || !right.has(j) || !similar(left[i], right[j])) continue;
                if (const std::size_t agreeing = score(i, j); !any || agreeing > best) {
                    any = true;
                    best = agreeing;
                    skip_a = i;
                    skip_b = j;
                    found = true;
                }
            }
        }
        diff_entry e;
        step_difference first;
        if (!found) {
            if (has_a && has_b) {
                skip_a = skip_b = 1;
            } else {
                // One side ended and what is left of the other never meets it again.
                first.what = "end";
                e.a = side_of(left, 0, nullptr);
                e.b = side_of(right, 0, nullptr);
                uint64_t rest = 0;
                side& longer = has_a ? left : right;
                while (longer.has(0)) {
                    ++rest;
                    longer.drop(1);
                }
                (has_a ? e.a : e.b).steps = rest;
                e.what = first.what;
                d.differences.push_back(std::move(e));
                continue;
            }
        }
        if (skip_a > 0 && skip_b > 0) first = difference(left[0], right[0], options.answers);
        else first.what = "extra";
        e.what = first.what;
        e.detail = first.detail;
        e.a = side_of(left, skip_a, &first);
        e.b = side_of(right, skip_b, &first);
        if (skip_a == 0) e.a.at.reset(), e.a.in_call.reset();
        if (skip_b == 0) e.b.at.reset(), e.b.in_call.reset();
        d.differences.push_back(std::move(e));
        left.drop(skip_a);
        right.drop(skip_b);
    }
    left.drain();
    right.drain();
    d.a.steps = feed_a.steps();
    d.b.steps = feed_b.steps();
    d.a.requests = feed_a.requests();
    d.b.requests = feed_b.requests();
    d.a.session_found = !options.session_a.any() || feed_a.session_found();
    d.b.session_found = !options.session_b.any() || feed_b.session_found();
    return d;
}

// ---- Text and JSON ------------------------------------------------------------------------------------

// The call a side of the diff is in, with the slot it left.
std::string side_call_text(const call& c) {
    std::string text = detail::call_signature(c) + " -> " + c.result;
    if (c.slot_after != "-") text += ", slot " + c.slot_after;
    return text;
}

std::string run_text(uint64_t run, const char* what) {
    return run > 1 ? " (" + std::to_string(run) + " alike " + what + " in a row)" : std::string();
}

std::string side_text(const char* label, source_kind source, const diff_side& s) {
    std::string text = std::string("   ") + label + ": ";
    if (s.step == 0) return text + "(ended)\n";
    if (s.steps == 0) return text + "(nothing here, before step " + std::to_string(s.step) + ")\n";
    text += "step " + std::to_string(s.step);
    if (s.steps > 1) text += " and " + std::to_string(s.steps - 1) + " more";
    text += ", " + detail::place(source, s.line) + run_text(s.run, "steps") + ": ";
    if (s.in_call) text += side_call_text(*s.in_call);
    if (s.at) {
        const request& r = *s.at;
        if (s.in_call) text += "\n      ";
        else if (!s.call_name.empty()) text += "in " + s.call_name + ": ";
        if (r.code == kVendorRequestCode) text += std::string(detail::direction_text(r)) + " " + std::to_string(r.length) + " bytes  ";
        text += decode(r).text + run_text(s.request_run, "requests");
    }
    return text + "\n";
}

std::string entry_heading(const diff_entry& e) {
    if (e.what == "end")
        return e.a.step == 0 ? "A ends; B goes on for " + std::to_string(e.b.steps) + " steps"
                             : "B ends; A goes on for " + std::to_string(e.a.steps) + " steps";
    if (e.what == "extra")
        return e.a.steps == 0 ? "B has " + std::to_string(e.b.steps) + " steps that A has not"
                              : "A has " + std::to_string(e.a.steps) + " steps that B has not";
    std::string text = "the " + e.what + (e.what == "written data" || e.what == "requests" ? " differ" : " differs");
    if (!e.detail.empty()) text += " (" + e.detail + ")";
    if (e.a.steps > 1 || e.b.steps > 1)
        text += "; " + std::to_string(e.a.steps) + " steps of A stand against " + std::to_string(e.b.steps) + " of B";
    return text;
}

}  // namespace

diff_result diff(const session& a, const session& b, const diff_options& options) {
    session_records left(a), right(b);
    return compare(left, a.source, right, b.source, options);
}

diff_result diff(reader& a, reader& b, const diff_options& options) {
    reader_records left(a), right(b);
    // Whether a side is a trace is known from its first bytes; a capture's kind (USBPcap or usbmon)
    // by its first request, so it is taken again at the end.
    diff_result d = compare(left, a.source(), right, b.source(), options);
    d.a.source = a.source();
    d.b.source = b.source();
    return d;
}

std::string render_diff_text(const diff_result& d) {
    if (d.alike)
        return "the sessions are alike: " + std::to_string(d.common) +
               " steps in the same order (alike steps in a row counted once)\n";
    std::string out = "the sessions differ: " + std::to_string(d.differences.size()) +
                      (d.more ? " differences shown, more cut at the limit" : d.differences.size() == 1 ? " difference" : " differences") +
                      "; " + std::to_string(d.common) + " steps alike\n";
    for (std::size_t i = 0; i < d.differences.size(); ++i) {
        const diff_entry& e = d.differences[i];
        out += std::to_string(i + 1) + ". " + entry_heading(e) + "\n";
        out += side_text("A", d.a.source, e.a);
        out += side_text("B", d.b.source, e.b);
    }
    if (d.more) out += "more differences follow; a larger --limit lists them\n";
    out += "A holds " + std::to_string(d.a.steps) + " steps (" + std::to_string(d.a.requests) + " requests), B " +
           std::to_string(d.b.steps) + " (" + std::to_string(d.b.requests) + ")\n";
    return out;
}

std::string render_diff_json(const diff_result& d, bool pretty) {
    using json = nlohmann::ordered_json;
    json root;
    root["alike"] = d.alike;
    root["common"] = d.common;
    const auto side = [](source_kind source, const diff_side& s) {
        json j;
        j["step"] = s.step == 0 ? json(nullptr) : json(s.step);
        j["steps"] = s.steps;
        j["run"] = s.run;
        j["line"] = s.step == 0 || s.steps == 0 ? json(nullptr) : json(s.line);
        if (s.in_call) {
            json c;
            c["name"] = s.in_call->name;
            c["arguments"] = s.in_call->arguments;
            c["result"] = s.in_call->result;
            c["slot_after"] = s.in_call->slot_after;
            j["call"] = c;
        } else {
            j["call"] = s.call_name.empty() ? json(nullptr) : json(s.call_name);
        }
        j["request"] = s.at ? detail::request_json(source, *s.at, false) : json(nullptr);
        j["request_run"] = s.request_run;
        return j;
    };
    json differences = json::array();
    for (const diff_entry& e : d.differences) {
        json j;
        j["what"] = e.what;
        j["detail"] = e.detail.empty() ? json(nullptr) : json(e.detail);
        j["a"] = side(d.a.source, e.a);
        j["b"] = side(d.b.source, e.b);
        differences.push_back(std::move(j));
    }
    root["differences"] = std::move(differences);
    root["more"] = d.more;
    const auto file = [](const diff_file& f) {
        json j;
        j["steps"] = f.steps;
        j["requests"] = f.requests;
        return j;
    };
    root["a"] = file(d.a);
    root["b"] = file(d.b);
    return detail::dump(root, pretty);
}

}  // namespace tracekit
