#pragma once

#include <array>
#include <cstddef>

namespace kestrelix::test
{
// Counts heap allocations, frees and mutex locks made by the calling thread
// while a guard is alive, and which mutexes those locks were on. Linking this library replaces the global operator
// new and delete of the test binary and interposes pthread_mutex_lock and
// pthread_mutex_trylock; other threads and unguarded code are not counted.
// Arm it around processBlock only: gtest itself allocates when reporting.
//
// Not counted: direct malloc/realloc calls, which C++ code on the audio path
// does not make.
class AllocationGuard
{
public:
    // One mutex locked under a guard: its address as passed to
    // pthread_mutex_lock, and how often it was locked or tried.
    struct LockedMutex
    {
        const void* mutex = nullptr;
        std::size_t locks = 0;
    };
    // Distinct mutexes a guard tells apart; locks of further ones still count
    // in locks() but in no entry of lockedMutexes().
    static constexpr std::size_t kTrackedMutexes = 8;
    using LockedMutexes = std::array<LockedMutex, kTrackedMutexes>;

    AllocationGuard() noexcept;
    ~AllocationGuard();

    // Allocations (new, new[], aligned and nothrow forms) since this guard was made.
    std::size_t allocations() const noexcept;
    // Frees (delete, delete[]) of non-null pointers since this guard was made.
    std::size_t deallocations() const noexcept;
    // Mutex locks and lock attempts (pthread_mutex_lock, pthread_mutex_trylock)
    // since this guard was made.
    std::size_t locks() const noexcept;
    // The mutexes behind locks(), in the order first locked; unused entries
    // have a null mutex. Returned by value so that reading it never allocates.
    LockedMutexes lockedMutexes() const noexcept { return mutexes; }
    // How many of locks() were on `mutex`.
    std::size_t locksOn (const void* mutex) const noexcept;

    // Runs `body` under a fresh guard and returns its allocation count.
    template <typename Body>
    static std::size_t countAllocations (Body&& body)
    {
        AllocationGuard guard;
        body();
        return guard.allocations();
    }

    AllocationGuard (const AllocationGuard&) = delete;
    AllocationGuard& operator= (const AllocationGuard&) = delete;

private:
    friend struct GuardChain;

    LockedMutexes mutexes {};
    // The guard that was innermost when this one was made: a lock is recorded
    // in every live guard of the thread, as the counters are.
    AllocationGuard* outer = nullptr;
    std::size_t allocationsAtStart;
    std::size_t deallocationsAtStart;
    std::size_t locksAtStart;
    bool wasArmed;
};
} // namespace kestrelix::test
