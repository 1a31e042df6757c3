// The reader: a file of either kind, told apart by its first bytes, read a record at a time; and a
// whole session gathered from it for those who want one.
#include <algorithm>
#include <cstring>
#include <deque>

#include "common.h"
#include "input.h"
#include "parsers.h"
#include "tracekit.h"

namespace tracekit {
namespace {

bool is_capture(std::string_view bytes) {
    if (bytes.size() < 4) return false;
    const detail::byte_reader le(bytes, false), be(bytes, true);
    if (le.u32(0) == detail::kPcapngSectionHeader) return true;
    for (const uint32_t magic : {detail::kPcapMagicMicro, detail::kPcapMagicNano})
        if (le.u32(0) == magic || be.u32(0) == magic) return true;
    return false;
}

// Bytes already in memory.
class memory_source : public byte_source {
public:
    explicit memory_source(std::string_view bytes) : bytes_(bytes) {}
    std::size_t read(char* out, std::size_t size, std::string&, bool&) override {
        const std::size_t count = std::min(size, bytes_.size());
        if (count != 0) std::memcpy(out, bytes_.data(), count);
        bytes_.remove_prefix(count);
        return count;
    }
    std::optional<uint64_t> size() const override { return bytes_.size(); }

private:
    std::string_view bytes_;
};

}  // namespace

struct reader::impl {
    std::unique_ptr<detail::input> in;
    std::unique_ptr<detail::parser> parser;
    std::deque<record> records;
    std::vector<problem> errors;
    state status = state::reading;
    std::function<bool()> stop;

    void fail(std::string message) {
        errors.push_back({0, 0, std::move(message)});
        status = state::failed;
    }

    // Chooses the reader from the first bytes.
    void start(file_kind kind) {
        try {
            if (kind == file_kind::any) {
                const std::string_view head = in->peek(4);
                if (head.empty()) return fail("the file is empty");
                if (is_capture(head)) {
                    kind = file_kind::capture;
                } else {
                    // A trace is text: it begins with its header comment, a time, or a byte order mark.
                    const auto first = static_cast<unsigned char>(head[0]);
                    if (first != '#' && first != 0xEF && !(first >= '0' && first <= '9') && first != '\r' && first != '\n') {
                        std::string shown;
                        for (std::size_t i = 0; i < head.size(); ++i)
                            shown += (i != 0 ? " " : "") + detail::hex(static_cast<uint8_t>(head[i]), 2);
                        return fail("neither a boardlink trace nor a pcap or pcapng capture (it begins " + shown + ")");
                    }
                    kind = file_kind::trace;
                }
            }
        } catch (const detail::read_stopped&) {
            status = state::stopped;
            return;
        } catch (const detail::read_failed& failure) {
            return fail(failure.message);
        }
        parser = kind == file_kind::capture ? detail::make_capture_parser(*in, records, errors)
                                            : detail::make_trace_parser(*in, records, errors);
    }
};

reader::reader(std::unique_ptr<impl> i) : impl_(std::move(i)) {}
reader::reader(reader&&) noexcept = default;
reader& reader::operator=(reader&&) noexcept = default;
reader::~reader() = default;

reader reader::of_source(std::unique_ptr<byte_source> source, const read_options& options, file_kind kind) {
    return of_named_source(std::move(source), "the input", options, kind);
}

reader reader::of_named_source(std::unique_ptr<byte_source> source, const std::string& name,
                               const read_options& options, file_kind kind) {
    auto i = std::make_unique<impl>();
    i->stop = options.stop;
    i->in = std::make_unique<detail::input>(std::move(source), name, options.max_file_bytes, options.stop);
    i->start(kind);
    return reader(std::move(i));
}

reader reader::of_bytes(std::string_view bytes, const read_options& options, file_kind kind) {
    return of_source(std::make_unique<memory_source>(bytes), options, kind);
}

reader reader::open(const std::string& path, const read_options& options, file_kind kind) {
    const auto failed = [](std::string message, state status = state::failed) {
        auto i = std::make_unique<impl>();
        if (status == state::failed) i->fail(std::move(message));
        i->status = status;
        return reader(std::move(i));
    };
    detail::opened_file file;
    try {
        file = detail::open_for_reading(path, options.stop);
    } catch (const detail::read_stopped&) {
        return failed({}, state::stopped);
    }
    if (!file.source) return failed(file.error);
    // A regular file's size is known: one too large is refused before any of it is read.
    if (const std::optional<uint64_t> size = file.source->size(); size && *size > options.max_file_bytes)
        return failed("'" + path + "' is larger than " + std::to_string(options.max_file_bytes) + " bytes, the most read");
    return of_named_source(std::move(file.source), "'" + path + "'", options, kind);
}

bool reader::next(record& out) {
    impl& i = *impl_;
    while (true) {
        if (i.status == state::stopped) return false;
        if (i.stop && i.stop()) {
            i.status = state::stopped;
            return false;
        }
        if (!i.records.empty()) {
            out = std::move(i.records.front());
            i.records.pop_front();
            return true;
        }
        if (i.status != state::reading) return false;
        try {
            if (!i.parser->step()) i.status = i.errors.empty() ? state::ended : state::failed;
        } catch (const detail::read_stopped&) {
            i.status = state::stopped;
        } catch (const detail::read_failed& failure) {
            i.fail(failure.message);
            i.records.clear();
        }
    }
}

reader::state reader::status() const { return impl_->status; }

const std::vector<problem>& reader::errors() const { return impl_->errors; }

source_kind reader::source() const { return impl_->parser ? impl_->parser->source() : source_kind::trace; }

// ---- Whole sessions ---------------------------------------------------------------------------------

namespace {

read_result gather(reader r) {
    read_result out;
    session& s = out.value;
    record rec;
    while (r.next(rec)) {
        switch (rec.what) {
        case record::kind::load: s.loads.push_back(std::move(rec.l)); break;
        case record::kind::call: {
            const std::size_t index = s.calls.size();
            call c = std::move(rec.c);
            c.nested = rec.requests.size();
            for (request& q : rec.requests) {
                q.call = index;
                c.requests.push_back(s.requests.size());
                s.requests.push_back(std::move(q));
            }
            s.calls.push_back(std::move(c));
            break;
        }
        case record::kind::request:
            if (rec.r.call != kNoCall && rec.r.call < s.calls.size()) s.calls[rec.r.call].requests.push_back(s.requests.size());
            s.requests.push_back(std::move(rec.r));
            break;
        case record::kind::call_return:
            if (rec.index < s.calls.size()) {
                call& c = s.calls[rec.index];
                c.result = rec.c.result;
                c.slot_after = rec.c.slot_after;
                c.return_line = rec.c.return_line;
                c.return_time_us = rec.c.time_us;
                c.duration_us = rec.c.duration_us;
                c.failure = rec.c.failure;
                c.system_error = rec.c.system_error;
                c.return_apart = true;
            }
            break;
        case record::kind::note: s.notes.push_back(std::move(rec.note)); break;
        case record::kind::repeat:
            if (rec.index < s.calls.size()) s.calls[rec.index].repeats.push_back(std::move(rec.rp));
            break;
        }
    }
    s.source = r.source();
    out.ok = r.status() == reader::state::ended;
    if (!out.ok) {
        out.errors = r.errors();
        if (out.errors.empty()) out.errors.push_back({0, 0, "the read was stopped"});
        out.value = {};
    }
    return out;
}

}  // namespace

uint64_t times_made(const call& c) {
    uint64_t times = 1;
    for (const repeat_run& run : c.repeats) times += run.count;
    return times;
}

read_result read_file(const std::string& path, const read_options& options) { return gather(reader::open(path, options)); }

read_result read_bytes(std::string_view bytes) { return gather(reader::of_bytes(bytes)); }

read_result read_trace(std::string_view text) { return gather(reader::of_bytes(text, {}, file_kind::trace)); }

read_result read_capture(std::string_view bytes) { return gather(reader::of_bytes(bytes, {}, file_kind::capture)); }

std::vector<record> records_of(const session& s) {
    // Everything at its line: loads, calls, requests not handed over with their call, returns
    // handed over on their own. Notes come last.
    struct event {
        std::size_t line;
        record::kind kind;
        std::size_t index;
        std::size_t call = 0;  // a repeat: its call (index is the repeat's among the call's)
    };
    std::vector<event> events;
    for (std::size_t i = 0; i < s.loads.size(); ++i) events.push_back({s.loads[i].line, record::kind::load, i});
    std::vector<bool> nested(s.requests.size(), false);
    for (std::size_t i = 0; i < s.calls.size(); ++i) {
        const call& c = s.calls[i];
        events.push_back({c.line, record::kind::call, i});
        for (std::size_t n = 0; n < c.requests.size() && n < c.nested; ++n)
            if (c.requests[n] < nested.size()) nested[c.requests[n]] = true;
        if (c.return_apart) events.push_back({c.return_line, record::kind::call_return, i});
        for (std::size_t n = 0; n < c.repeats.size(); ++n)
            events.push_back({c.repeats[n].line, record::kind::repeat, n, i});
    }
    for (std::size_t i = 0; i < s.requests.size(); ++i)
        if (!nested[i]) events.push_back({s.requests[i].line, record::kind::request, i});
    std::stable_sort(events.begin(), events.end(), [](const event& a, const event& b) { return a.line < b.line; });

    std::vector<record> out;
    for (const event& e : events) {
        record r;
        r.what = e.kind;
        switch (e.kind) {
        case record::kind::load: r.l = s.loads[e.index]; break;
        case record::kind::call: {
            const call& c = s.calls[e.index];
            r.index = e.index;
            r.c = c;
            r.c.requests.clear();
            if (c.return_apart) {  // not yet known when the call was handed over
                r.c.result = "...";
                r.c.slot_after = "...";
                r.c.return_line = 0;
                r.c.duration_us.reset();
                r.c.failure.clear();
                r.c.system_error.reset();
            }
            for (std::size_t n = 0; n < c.requests.size() && n < c.nested; ++n)
                if (c.requests[n] < s.requests.size()) r.requests.push_back(s.requests[c.requests[n]]);
            break;
        }
        case record::kind::call_return: {
            const call& c = s.calls[e.index];
            r.index = e.index;
            r.call_line = c.line;
            r.call_name = std::make_shared<const std::string>(c.name);
            r.c.line = c.line;
            r.c.time_us = c.return_time_us;
            r.c.thread = c.thread;
            r.c.name = c.name;
            r.c.result = c.result;
            r.c.slot_after = c.slot_after;
            r.c.pending = true;
            r.c.return_line = c.return_line;
            r.c.duration_us = c.duration_us;
            r.c.failure = c.failure;
            r.c.system_error = c.system_error;
            break;
        }
        case record::kind::request: {
            r.r = s.requests[e.index];
            if (r.r.call != kNoCall && r.r.call < s.calls.size()) {
                r.call_line = s.calls[r.r.call].line;
                r.call_name = std::make_shared<const std::string>(s.calls[r.r.call].name);
            }
            break;
        }
        case record::kind::repeat: {
            const call& c = s.calls[e.call];
            r.index = e.call;
            r.call_line = c.line;
            r.call_name = std::make_shared<const std::string>(c.name);
            r.rp = c.repeats[e.index];
            break;
        }
        case record::kind::note: break;
        }
        out.push_back(std::move(r));
    }
    for (const problem& note : s.notes) {
        record r;
        r.what = record::kind::note;
        r.note = note;
        out.push_back(std::move(r));
    }
    return out;
}

std::string describe(const std::string& path, const problem& p) {
    if (p.line != 0) return path + ":" + std::to_string(p.line) + ": " + p.message;
    if (p.offset != 0) return path + ": byte " + std::to_string(p.offset) + " (0x" + detail::hex(p.offset, 1) + "): " + p.message;
    return path + ": " + p.message;
}

}  // namespace tracekit
