#include "AllocationGuard.h"

#include <cstdlib>
#include <new>

namespace
{
// Plain thread-locals with constant initialisers: reading them never
// allocates, so the hooks below cannot recurse.
thread_local bool armed = false;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t deallocationCount = 0;

void* allocate (std::size_t size) noexcept
{
    if (armed)
        ++allocationCount;

    return std::malloc (size == 0 ? 1 : size);
}

void* allocateAligned (std::size_t size, std::align_val_t alignment) noexcept
{
    if (armed)
        ++allocationCount;

    void* memory = nullptr;
    const auto align = static_cast<std::size_t> (alignment);

    if (posix_memalign (&memory, align < sizeof (void*) ? sizeof (void*) : align, size == 0 ? 1 : size) != 0)
        return nullptr;

    return memory;
}

void release (void* memory) noexcept
{
    if (memory == nullptr)
        return;

    if (armed)
        ++deallocationCount;

    std::free (memory);
}

void* allocateOrThrow (std::size_t size)
{
    if (auto* memory = allocate (size))
        return memory;

    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    if (auto* memory = allocateAligned (size, alignment))
        return memory;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }
void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { return allocateAligned (size, alignment); }

void operator delete (void* memory) noexcept { release (memory); }
void operator delete[] (void* memory) noexcept { release (memory); }
void operator delete (void* memory, std::size_t) noexcept { release (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { release (memory); }
void operator delete (void* memory, const std::nothrow_t&) noexcept { release (memory); }
void operator delete[] (void* memory, const std::nothrow_t&) noexcept { release (memory); }
void operator delete (void* memory, std::align_val_t) noexcept { release (memory); }
void operator delete[] (void* memory, std::align_val_t) noexcept { release (memory); }
void operator delete (void* memory, std::size_t, std::align_val_t) noexcept { release (memory); }
void operator delete[] (void* memory, std::size_t, std::align_val_t) noexcept { release (memory); }
void operator delete (void* memory, std::align_val_t, const std::nothrow_t&) noexcept { release (memory); }
void operator delete[] (void* memory, std::align_val_t, const std::nothrow_t&) noexcept { release (memory); }

namespace kestrelix::test
{
AllocationGuard::AllocationGuard() noexcept
    : allocationsAtStart (allocationCount), deallocationsAtStart (deallocationCount), wasArmed (armed)
{
    armed = true;
}

AllocationGuard::~AllocationGuard()
{
    armed = wasArmed;
}

std::size_t AllocationGuard::allocations() const noexcept
{
    return allocationCount - allocationsAtStart;
}

std::size_t AllocationGuard::deallocations() const noexcept
{
    return deallocationCount - deallocationsAtStart;
}
} // namespace kestrelix::test
