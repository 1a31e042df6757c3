/* boardlink_checked.h compiled as C99 (with POSIX clocks off Windows): the header's inline
 * functions, its cancel type and its initializer used from C. */
#include "checked_from_c.h"

#include "boardlink_checked.h"

int checked_from_c_write(intptr_t *slot, int32_t reg, int32_t value) {
    return boardlink_checked_write_register(slot, reg, value);
}

int checked_from_c_wait_move(intptr_t *slot, uint32_t time_limit_ms) {
    boardlink_checked_cancel cancel = BOARDLINK_CHECKED_CANCEL_INIT;
    return boardlink_checked_wait_move(slot, time_limit_ms, 1, &cancel);
}
