#pragma once

#include <cstddef>

namespace kestrelix::test
{
// Counts heap allocations (operator new) and mutex locks (pthread_mutex_lock
// and trylock) made by the calling thread while a probe is alive. This
// binary replaces the global operator new and interposes the mutex calls;
// other threads are never counted.
class RealtimeProbe
{
public:
    RealtimeProbe() noexcept;
    ~RealtimeProbe();

    std::size_t allocations() const noexcept;
    std::size_t locks() const noexcept;

    RealtimeProbe (const RealtimeProbe&) = delete;
    RealtimeProbe& operator= (const RealtimeProbe&) = delete;

private:
    std::size_t allocationsAtStart, locksAtStart;
    bool wasArmed;
};
} // namespace kestrelix::test
