// The library's operations, one per export (export_list.h), in namespace boardlink::ops, and the
// macros that make each family's exports from its rows. A family defines its operations and ends
// its file with BOARDLINK_DEFINE_EXPORTS, so that each export and its operation are compiled
// together: with the trace off an export is its operation after one test of a flag (built for
// size, the test and the wrapper around the operation may be calls of their own: see trace.h).
#pragma once

#include <cstdint>

#include "boardlink.h"
#include "export_list.h"
#include "trace.h"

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

// The exports that do nothing all share this one behaviour: every argument is ignored (the cdecl
// caller removes whatever it pushed, and the export may have been called with none at all), nothing
// is read, sent or changed, and the result is 1, also on a closed slot.
inline int32_t do_nothing() noexcept { return 1; }

}  // namespace boardlink::ops

// Results shown in the trace as a handle or an address rather than a number.
#define BOARDLINK_HANDLE_RESULT_int32_t false
#define BOARDLINK_HANDLE_RESULT_intptr_t true
// (a, b) -> , a, b and () -> nothing: the arguments after the operation.
#define BOARDLINK_MORE_ARGUMENTS(...) __VA_OPT__(, ) __VA_ARGS__

#define BOARDLINK_DEFINE_EXPORT(ret, name, shape, params, args)                                          \
    BOARDLINK_API ret BOARDLINK_CALL name params noexcept {                                              \
        return boardlink::trace::traced(#name, shape, BOARDLINK_HANDLE_RESULT_##ret,                     \
                                        &boardlink::ops::name BOARDLINK_MORE_ARGUMENTS args);          \
    }
// Not even the slot argument is looked at: the trace shows the call with no arguments.
#define BOARDLINK_DEFINE_DO_NOTHING(name)                                                                \
    BOARDLINK_API int32_t BOARDLINK_CALL name(intptr_t*, ...) noexcept {                                \
        return boardlink::trace::traced(#name, "", false, &boardlink::ops::do_nothing);                  \
    }

#define BOARDLINK_DEFINE_EXPORTS(list) \
    extern "C" {                       \
    list(BOARDLINK_DEFINE_EXPORT, BOARDLINK_DEFINE_DO_NOTHING)  \
    }
