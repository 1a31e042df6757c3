// Counts every allocation in the process, through operator new or the C library's malloc, calloc and
// realloc, so a benchmark or a check can prove that a stretch of code allocated nothing on the heap.
#pragma once

#include <atomic>
#include <cstddef>

namespace alloc_counter {

std::size_t count();

}  // namespace alloc_counter
