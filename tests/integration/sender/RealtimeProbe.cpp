/*
 * Replaces the global operator new and delete and interposes pthread_mutex_lock and
 * pthread_mutex_trylock, so that each allocation or lock made by a thread whose thread_local flag
 * is armed bumps that thread's counter before going on to malloc or the C library's own mutex
 * call. A RealtimeProbe arms the flag for its lifetime, snapshots both counters when built and
 * reports the differences. On destruction it restores the flag it found, so probes can nest.
 * Deletes are never counted, only allocations and locks.
 */
#include "RealtimeProbe.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

#include <cstdlib>
#include <new>

namespace
{
// Per thread, so a probe on the audio thread ignores the allocations and locks of every other
// thread.
thread_local bool armed = false;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t lockCount = 0;

void* countedAllocation (std::size_t size)
{
    if (armed)
        ++allocationCount;
    // A zero-size request still gets a non-null block of its own, as operator new requires;
    // failure throws rather than returning null.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace
{
using MutexCall = int (*) (pthread_mutex_t*);

// The C library's own implementation, looked up once (dlsym does not take
// pthread mutexes, so this cannot recurse).
MutexCall realCall (std::atomic<MutexCall>& slot, const char* name)
{
    // Relaxed ordering is enough, since threads racing here all store the same pointer from dlsym.
    auto call = slot.load (std::memory_order_relaxed);
    if (call == nullptr)
    {
        // RTLD_NEXT skips this binary's own definitions below, so the lookup yields the next one
        // in load order rather than these wrappers.
        call = reinterpret_cast<MutexCall> (dlsym (RTLD_NEXT, name));
        slot.store (call, std::memory_order_relaxed);
    }
    return call;
}

std::atomic<MutexCall> realLock { nullptr };
std::atomic<MutexCall> realTryLock { nullptr };
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (armed)
        ++lockCount;
    return realCall (realLock, "pthread_mutex_lock") (mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    if (armed)
        ++lockCount;
    return realCall (realTryLock, "pthread_mutex_trylock") (mutex);
}

void* operator new (std::size_t size) { return countedAllocation (size); }
void* operator new[] (std::size_t size) { return countedAllocation (size); }
// The nothrow forms count the same way but return null on failure instead of throwing.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    if (armed)
        ++allocationCount;
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    if (armed)
        ++allocationCount;
    return std::malloc (size == 0 ? 1 : size);
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

namespace kestrelix::test
{
// The counters are read before arming, so the probe's own construction is not counted.
RealtimeProbe::RealtimeProbe() noexcept
    : allocationsAtStart (allocationCount), locksAtStart (lockCount), wasArmed (armed)
{
    armed = true;
}

RealtimeProbe::~RealtimeProbe()
{
    armed = wasArmed;
}

// Counts since construction, for calls from the constructing thread only.
std::size_t RealtimeProbe::allocations() const noexcept { return allocationCount - allocationsAtStart; }
std::size_t RealtimeProbe::locks() const noexcept { return lockCount - locksAtStart; }
} // namespace kestrelix::test
