// The library's operations, one per export (export_list.h), in namespace boardlink::ops. The
// families define them; exports.cpp turns each into its export.
#pragma once

#include <cstdint>

#include "export_list.h"

namespace boardlink::ops {

// Never inlined into their exports: an export with the trace off jumps to its operation, and the
// traced path calls the same copy, so each operation is in the DLL once.
#define BOARDLINK_DECLARE_OPERATION(ret, name, shape, params, args) [[gnu::noinline]] ret name params noexcept;
#define BOARDLINK_NO_OPERATION(name)
BOARDLINK_EXPORT_LIST(BOARDLINK_DECLARE_OPERATION, BOARDLINK_NO_OPERATION)
#undef BOARDLINK_DECLARE_OPERATION
#undef BOARDLINK_NO_OPERATION

}  // namespace boardlink::ops
