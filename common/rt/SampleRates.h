#pragma once

namespace kestrelix
{
// The range of sample rates the programs work at and accept from the network.
// Real-time buffers are sized once for the largest, so a re-prepare never has
// to reallocate memory another thread may be using.
constexpr double kSmallestSupportedRate = 8000.0;
constexpr double kLargestSupportedRate = 384000.0;

// True for a finite rate within the supported range.
constexpr bool isSupportedRate (double rate) noexcept
{
    return rate >= kSmallestSupportedRate && rate <= kLargestSupportedRate;
}
} // namespace kestrelix
