/*
 * Reduces the output to one peak per decimation window in a 512-point scope ring, plus per-channel
 * peaks. The audio thread writes them without locks and the editor reads them.
 */
#include "OutputTap.h"

#include <algorithm>
#include <cmath>

namespace kestrelix
{
void OutputTap::prepare (double sampleRate) noexcept
{
    // At 48 kHz a point spans 64 samples (48000 / 750). Rates below 12 kHz, NaN or absurdly large
    // rates fall back to 16.
    const double perPoint = sampleRate / 750.0;
    decimation = perPoint >= 16.0 && perPoint < 1.0e6 ? static_cast<int> (perPoint) : 16;
    pointCount = 0;
    pointPeak = 0.0f;
}

void OutputTap::raise (std::atomic<float>& peak, float value) noexcept
{
    auto current = peak.load (std::memory_order_relaxed);
    // A failed exchange reloads `current`, so if a take resets the peak to 0 in between, this
    // block's peak is still stored; a smaller value never lowers it.
    while (value > current && ! peak.compare_exchange_weak (current, value, std::memory_order_relaxed))
    {
    }
}

void OutputTap::tap (const float* left, const float* right, int count) noexcept
{
    float blockLeft = 0.0f, blockRight = 0.0f;

    for (int i = 0; i < count; ++i)
    {
        const float l = std::abs (left[i]);
        const float r = std::abs (right[i]);
        blockLeft = std::max (blockLeft, l);
        blockRight = std::max (blockRight, r);
        pointPeak = std::max (pointPeak, std::max (l, r));

        if (++pointCount >= decimation)
        {
            const auto w = scopeWrite.load (std::memory_order_relaxed);
            scope[w % kScopePoints].store (pointPeak, std::memory_order_relaxed);
            // The release store publishes the point to readers that acquire the counter.
            scopeWrite.store (w + 1, std::memory_order_release);
            pointCount = 0;
            pointPeak = 0.0f;
        }
    }

    raise (peakLeft, blockLeft);
    raise (peakRight, blockRight);
}

void OutputTap::readScope (float* destination, int count) const noexcept
{
    if (destination == nullptr || count < 1)
        return;

    count = std::min (count, kScopePoints);
    const uint32_t w = scopeWrite.load (std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        destination[i] = scope[(w - static_cast<uint32_t> (count) + static_cast<uint32_t> (i)) % kScopePoints]
                             .load (std::memory_order_relaxed);
}
} // namespace kestrelix
