// The two readers behind tracekit::reader: each reads on from the input a line or a block at a
// time and hands over the records it finds, in the order of the file.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "input.h"
#include "tracekit.h"

namespace tracekit::detail {

class parser {
public:
    virtual ~parser() = default;
    // Reads on (a line, a block) and appends what it finds to the records; false once there is
    // nothing more to read: the end of the input, a capture's first error, a trace's last error.
    // Throws read_stopped and read_failed from the input.
    virtual bool step() = 0;
    virtual source_kind source() const = 0;
};

std::unique_ptr<parser> make_trace_parser(input& in, std::deque<record>& records, std::vector<problem>& errors);
std::unique_ptr<parser> make_capture_parser(input& in, std::deque<record>& records, std::vector<problem>& errors);

}  // namespace tracekit::detail
