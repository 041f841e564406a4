#pragma once

#include <cstddef>

namespace kestrelix::test
{
// Counts heap allocations made by the calling thread while armed. The hook
// replaces the global operator new of this test binary.
struct AllocationCounter
{
    AllocationCounter();
    ~AllocationCounter();
    size_t count() const;
};
} // namespace kestrelix::test
