// The library's operations, one per export (export_list.h), in namespace boardlink::ops. The
// families define them; exports.cpp turns each into its export.
#pragma once

#include <cstdint>

#include "export_list.h"

namespace boardlink::ops {

// Built for size (the shipped DLLs), an operation is never inlined into its export: the export jumps
// to it with the trace off and the traced path calls the same copy, so it is in the DLL once.
// Built for speed, the compiler may inline it and save the jump.
#if defined(__OPTIMIZE_SIZE__)
#define BOARDLINK_OPERATION_INLINING [[gnu::noinline]]
#else
#define BOARDLINK_OPERATION_INLINING
#endif
#define BOARDLINK_DECLARE_OPERATION(ret, name, shape, params, args) \
    BOARDLINK_OPERATION_INLINING ret name params noexcept;
#define BOARDLINK_NO_OPERATION(name)
BOARDLINK_EXPORT_LIST(BOARDLINK_DECLARE_OPERATION, BOARDLINK_NO_OPERATION)
#undef BOARDLINK_DECLARE_OPERATION
#undef BOARDLINK_NO_OPERATION

}  // namespace boardlink::ops
