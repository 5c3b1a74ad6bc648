#pragma once

#include <cstddef>

// Counts the bytes malloc hands out in this process, with a high-water mark
// that can be reset, by standing in for glibc's allocation functions (the
// executable's own definitions win over the C library's for every caller,
// Qt included). Sizes are those malloc_usable_size reports, so allocator
// rounding counts; chunk headers do not.
namespace HeapCounter {

std::size_t inUse();
std::size_t peak();
// The high-water mark starts again from what is in use now.
void resetPeak();

} // namespace HeapCounter
