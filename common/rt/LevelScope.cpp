/*
 * Reduces audio blocks to a 512-point ring of per-point peaks plus two running channel peaks.
 * process carries a partial point across blocks in pending and pendingPeak, and publishes each
 * finished point with a store before a release increment of written. read acquires written and
 * copies the newest points, so each point it sees was stored before that count.
 */
#include "LevelScope.h"

#include "SampleKernels.h"

#include <algorithm>
#include <cmath>

namespace kestrelix
{
LevelScope::LevelScope()
{
    for (auto& point : scope)
        point.store (0.0f, std::memory_order_relaxed);
}

void LevelScope::prepare (double sampleRate) noexcept
{
    // At 48 kHz, 48000/750 gives 64; at 8 kHz, the 10 computed here is raised to the minimum of
    // 16.
    const auto perPoint = (sampleRate > 0.0 && std::isfinite (sampleRate)) ? int (std::min (sampleRate / 750.0, 1.0e6)) : 0;
    decimation.store (std::max (16, perPoint));
}

void LevelScope::raise (std::atomic<float>& peak, float value) noexcept
{
    auto current = peak.load (std::memory_order_relaxed);
    // A failed exchange reloads current, so the loop ends once the stored peak is at least value,
    // and a larger peak stored meanwhile is kept.
    while (value > current && ! peak.compare_exchange_weak (current, value, std::memory_order_relaxed))
    {
    }
}

void LevelScope::process (const float* left, const float* right, int count) noexcept
{
    const auto perPoint = std::max (1, decimation.load (std::memory_order_relaxed));
    // A smaller decimation since the last block could leave pending at or past perPoint; clamping
    // keeps every segment length at least one.
    pending = std::min (pending, perPoint - 1);
    float maxLeft = 0.0f, maxRight = 0.0f;
    // Segment by segment up to each point boundary.
    for (int position = 0; position < count;)
    {
        const auto length = std::min (count - position, perPoint - pending);
        const auto l = absolutePeak (left + position, length);
        const auto r = absolutePeak (right + position, length);
        maxLeft = std::max (maxLeft, l);
        maxRight = std::max (maxRight, r);
        pendingPeak = std::max ({ pendingPeak, l, r });
        pending += length;
        position += length;
        if (pending >= perPoint)
        {
            const auto index = written.load (std::memory_order_relaxed);
            scope[index % points].store (pendingPeak, std::memory_order_relaxed);
            written.store (index + 1, std::memory_order_release);
            pendingPeak = 0.0f;
            pending = 0;
        }
    }
    raise (peakLeft, maxLeft);
    raise (peakRight, maxRight);
}

void LevelScope::read (float* destination, int count) const noexcept
{
    if (destination == nullptr || count < 1)
        return;
    count = std::min (count, points);
    // Unsigned arithmetic modulo 2^32, of which 512 is a divisor: never negative.
    const auto end = written.load (std::memory_order_acquire);
    const auto first = end - uint32_t (count);
    for (int i = 0; i < count; ++i)
        destination[i] = scope[(first + uint32_t (i)) % points].load (std::memory_order_relaxed);
}
} // namespace kestrelix
