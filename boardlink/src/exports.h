// Defines a family's exports from its rows of export_list.h, at the end of the family's own file,
// so that each export and its operation are compiled together: with the trace off an export is
// its operation and one test of a flag.
#pragma once

#include "boardlink.h"
#include "export_list.h"
#include "ops.h"
#include "trace.h"

namespace boardlink {

// The exports that do nothing all share this one behaviour: every argument is ignored (the cdecl
// caller removes whatever it pushed), nothing is sent, no setting or slot is touched, and the
// result is 1, also on a closed slot.
inline int32_t do_nothing(intptr_t*) noexcept { return 1; }

}  // namespace boardlink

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
#define BOARDLINK_DEFINE_DO_NOTHING(name)                                                                \
    BOARDLINK_API int32_t BOARDLINK_CALL name(intptr_t* slot, ...) noexcept {                           \
        return boardlink::trace::traced(#name, "s", false, &boardlink::do_nothing, slot);                 \
    }

#define BOARDLINK_DEFINE_EXPORTS(list) \
    extern "C" {                       \
    list(BOARDLINK_DEFINE_EXPORT, BOARDLINK_DEFINE_DO_NOTHING)  \
    }
