/*
 * Replaces malloc, calloc, realloc, free and the aligned allocators with versions that do the work
 * through glibc's __libc_ functions and keep two atomic totals, the bytes in use and their highest
 * value. An allocation adds its usable size and may raise the peak; a release subtracts it. A
 * caller measures a stretch of work by reading inUse, calling resetPeak, running the work and then
 * reading peak.
 */
#include "HeapCounter.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <malloc.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);
}

namespace {

std::atomic<std::size_t> current{0};
std::atomic<std::size_t> highest{0};

void raisePeak(std::size_t now)
{
    std::size_t seen = highest.load();
    // A failed exchange reloads seen, so the loop ends once this thread has stored its value or
    // another has stored one at least as high.
    while (now > seen && !highest.compare_exchange_weak(seen, now)) {
    }
}

void *counted(void *pointer)
{
    if (pointer)
        raisePeak(current += malloc_usable_size(pointer));
    return pointer;
}

void uncount(void *pointer)
{
    if (pointer)
        current -= malloc_usable_size(pointer);
}

} // namespace

std::size_t HeapCounter::inUse()
{
    return current.load();
}

std::size_t HeapCounter::peak()
{
    return highest.load();
}

void HeapCounter::resetPeak()
{
    highest = current.load();
}

extern "C" {

void *malloc(size_t size)
{
    return counted(__libc_malloc(size));
}

void *calloc(size_t count, size_t size)
{
    return counted(__libc_calloc(count, size));
}

void *realloc(void *pointer, size_t size)
{
    if (!pointer)
        return counted(__libc_realloc(nullptr, size));
    if (size == 0) {
        uncount(pointer);
        return __libc_realloc(pointer, 0);
    }
    // A block that moves on the heap is copied, so both exist for a moment;
    // a mapped one is moved by remapping its pages, without a copy. glibc
    // marks mapped chunks in the size word before the block.
    const std::size_t before = malloc_usable_size(pointer);
    const bool mapped = (reinterpret_cast<const std::size_t *>(pointer)[-1] & 2) != 0;
    void *moved = __libc_realloc(pointer, size);
    if (!moved)
        return nullptr;
    const std::size_t after = malloc_usable_size(moved);
    // With 10 MiB in use, moving a 1 MiB block into a 2 MiB one records a peak of 12 MiB, though
    // 11 MiB remain in use afterwards.
    if (moved != pointer && !mapped)
        raisePeak(current.load() + after);
    current += after;
    current -= before;
    raisePeak(current.load());
    return moved;
}

void free(void *pointer)
{
    // The size can be read only while the block is still allocated, so this comes before the
    // release.
    uncount(pointer);
    __libc_free(pointer);
}

void *memalign(size_t alignment, size_t size)
{
    return counted(__libc_memalign(alignment, size));
}

void *aligned_alloc(size_t alignment, size_t size)
{
    return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void **result, size_t alignment, size_t size)
{
    void *pointer = counted(__libc_memalign(alignment, size));
    if (!pointer)
        return ENOMEM;
    *result = pointer;
    return 0;
}

} // extern "C"
