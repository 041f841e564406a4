/*
 * Routes every global new and delete through malloc and free so heap allocations can be counted
 * per thread. Constructing an AllocationCounter zeroes the calling thread's tally and arms it.
 * Destruction disarms it, and count() reads the tally in between.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool armed = false;
thread_local size_t allocations = 0;

void* allocate (size_t size)
{
    if (armed)
        ++allocations;
    // malloc may return null for zero bytes, so a zero-size request asks for one byte instead of
    // throwing bad_alloc.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (size_t size) { return allocate (size); }
void* operator new[] (size_t size) { return allocate (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, size_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t) noexcept { std::free (p); }

namespace kestrelix::test
{
AllocationCounter::AllocationCounter()
{
    allocations = 0;
    armed = true;
}

AllocationCounter::~AllocationCounter()
{
    armed = false;
}

size_t AllocationCounter::count() const
{
    return allocations;
}
} // namespace kestrelix::test
