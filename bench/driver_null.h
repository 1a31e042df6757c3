#pragma once

#include <cstddef>

namespace nullport {

inline constexpr std::size_t kSharedBufferSize = std::size_t{16} << 20;
extern unsigned char shared_buffer[kSharedBufferSize];

}  // namespace nullport
