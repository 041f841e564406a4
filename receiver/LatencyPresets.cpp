/*
 * Maps a latency in milliseconds to the index of the closest entry in the preset table, using a
 * linear scan from index 0.
 */
#include "LatencyPresets.h"

#include <cmath>

namespace kestrelix
{
int nearestLatencyPreset (float milliseconds) noexcept
{
    int nearest = 0;
    for (int i = 1; i < (int) kLatencyPresets.size(); ++i)
        if (std::abs (kLatencyPresets[(size_t) i].milliseconds - milliseconds)
            < std::abs (kLatencyPresets[(size_t) nearest].milliseconds - milliseconds))
            nearest = i;

    return nearest;
}
} // namespace kestrelix
