#pragma once

#include <cstddef>

namespace kestrelix::test
{
// Counts heap allocations, frees and mutex locks made by the calling thread
// while a guard is alive. Linking this library replaces the global operator
// new and delete of the test binary and interposes pthread_mutex_lock and
// pthread_mutex_trylock; other threads and unguarded code are not counted.
// Arm it around processBlock only: gtest itself allocates when reporting.
//
// Not counted: direct malloc/realloc calls, which C++ code on the audio path
// does not make.
class AllocationGuard
{
public:
    AllocationGuard() noexcept;
    ~AllocationGuard();

    // Allocations (new, new[], aligned and nothrow forms) since this guard was made.
    std::size_t allocations() const noexcept;
    // Frees (delete, delete[]) of non-null pointers since this guard was made.
    std::size_t deallocations() const noexcept;
    // Mutex locks and lock attempts (pthread_mutex_lock, pthread_mutex_trylock)
    // since this guard was made.
    std::size_t locks() const noexcept;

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
    std::size_t allocationsAtStart;
    std::size_t deallocationsAtStart;
    std::size_t locksAtStart;
    bool wasArmed;
};
} // namespace kestrelix::test
