/* Calls into boardlink_checked.h made from a C99 translation unit, for test_checked.cpp. */
#ifndef CHECKED_FROM_C_H
#define CHECKED_FROM_C_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int checked_from_c_write(intptr_t *slot, int32_t reg, int32_t value);
int checked_from_c_wait_move(intptr_t *slot, uint32_t time_limit_ms);

#ifdef __cplusplus
}
#endif

#endif
