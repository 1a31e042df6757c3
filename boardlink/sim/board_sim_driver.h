// The driver side of the simulated board, as the simulated port calls it.
#pragma once

#include <cstdint>

namespace boardsim::driver {

intptr_t open(const char* path);
bool control(intptr_t handle, uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size);
int32_t close(intptr_t handle);
void pause(uint32_t ms);
uint64_t now_ms();

}  // namespace boardsim::driver
