/*
 * Replaces the global new and delete operators and intercepts pthread_mutex_lock and trylock, so
 * an AllocationGuard can count the allocations, frees and mutex locks its thread makes while the
 * guard is alive. The thread-local armed flag switches counting on; a guard sets it when
 * constructed and restores the previous value when destroyed. Guards nest through innermost and
 * outer, and each lock is recorded in every guard on the chain. Counters are running totals, and
 * each guard reports the difference from the totals at its construction. The lock hooks forward to
 * the C library's own functions, found with dlsym (RTLD_NEXT).
 */
#include "AllocationGuard.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Plain thread-locals with constant initialisers: reading them never
// allocates, so the hooks below cannot recurse.
thread_local bool armed = false;
// Running per-thread totals that are never reset; guards subtract their starting snapshot.
thread_local std::size_t allocationCount = 0;
thread_local std::size_t deallocationCount = 0;
thread_local std::size_t lockCount = 0;
// Most recently constructed live guard on this thread, the head of the chain walked by
// GuardChain::record.
thread_local kestrelix::test::AllocationGuard* innermost = nullptr;

void* allocate (std::size_t size) noexcept
{
    if (armed)
        ++allocationCount;

    // A zero-byte request asks malloc for one byte, so new of zero bytes still returns a unique
    // non-null pointer.
    return std::malloc (size == 0 ? 1 : size);
}

void* allocateAligned (std::size_t size, std::align_val_t alignment) noexcept
{
    if (armed)
        ++allocationCount;

    void* memory = nullptr;
    const auto align = static_cast<std::size_t> (alignment);

    // posix_memalign needs an alignment that is at least sizeof (void*), so smaller alignments are
    // raised to it; on failure null is returned, and the throwing wrapper turns that into
    // bad_alloc.
    if (posix_memalign (&memory, align < sizeof (void*) ? sizeof (void*) : align, size == 0 ? 1 : size) != 0)
        return nullptr;

    return memory;
}

void release (void* memory) noexcept
{
    // Deleting null is not counted as a deallocation.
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

namespace
{
using MutexCall = int (*) (pthread_mutex_t*);

// The C library's own implementation, looked up once (dlsym does not take
// pthread mutexes, so this cannot recurse).
MutexCall realCall (std::atomic<MutexCall>& slot, const char* name) noexcept
{
    // Relaxed ordering is enough here: threads that race both store the same pointer from dlsym.
    auto call = slot.load (std::memory_order_relaxed);
    if (call == nullptr)
    {
        call = reinterpret_cast<MutexCall> (dlsym (RTLD_NEXT, name));
        slot.store (call, std::memory_order_relaxed);
    }
    return call;
}

std::atomic<MutexCall> realLock { nullptr };
std::atomic<MutexCall> realTryLock { nullptr };
} // namespace

namespace kestrelix::test
{
struct GuardChain
{
    // Fixed tables and no allocation: this runs inside the lock hooks.
    static void record (const void* mutex) noexcept
    {
        ++lockCount;
        for (auto* guard = innermost; guard != nullptr; guard = guard->outer)
            for (auto& entry : guard->mutexes)
                if (entry.mutex == mutex || entry.mutex == nullptr)
                {
                    entry.mutex = mutex;
                    ++entry.locks;
                    break;
                }
    }
};
} // namespace kestrelix::test

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (armed)
        kestrelix::test::GuardChain::record (mutex);
    // The lock is recorded before the real call, so a trylock that fails still counts.
    return realCall (realLock, "pthread_mutex_lock") (mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    if (armed)
        kestrelix::test::GuardChain::record (mutex);
    return realCall (realTryLock, "pthread_mutex_trylock") (mutex);
}

// Every form of new goes through the same two helpers, so all of them are counted alike.
void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }
void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { return allocateAligned (size, alignment); }

// Size and alignment are ignored because memory from both malloc and posix_memalign is released
// with free.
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
// Snapshots the totals and the previous armed flag, then makes this guard the innermost one; the
// destructor undoes both, so guards must end in reverse order of construction, as scoped locals
// do.
AllocationGuard::AllocationGuard() noexcept
    : allocationsAtStart (allocationCount),
      deallocationsAtStart (deallocationCount),
      locksAtStart (lockCount),
      wasArmed (armed)
{
    outer = innermost;
    innermost = this;
    armed = true;
}

AllocationGuard::~AllocationGuard()
{
    armed = wasArmed;
    innermost = outer;
}

// Only allocations made on this thread after construction are included.
std::size_t AllocationGuard::allocations() const noexcept
{
    return allocationCount - allocationsAtStart;
}

std::size_t AllocationGuard::deallocations() const noexcept
{
    return deallocationCount - deallocationsAtStart;
}

std::size_t AllocationGuard::locks() const noexcept
{
    return lockCount - locksAtStart;
}

// Returns 0 for a mutex that was never locked or that did not fit in the table.
std::size_t AllocationGuard::locksOn (const void* mutex) const noexcept
{
    for (const auto& entry : mutexes)
        if (entry.mutex == mutex)
            return entry.locks;
    return 0;
}
} // namespace kestrelix::test
