// Names the decoder gives the register table's encodings; the Wireshark table generator prints
// the same names, so the dissector and the decoder agree on them.
#pragma once

#include "registers.h"

namespace tracekit::detail {

const char* encoding_name(boardlink::wire::encoding how);

}  // namespace tracekit::detail
