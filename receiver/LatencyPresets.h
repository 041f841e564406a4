#pragma once

#include <array>

namespace kestrelix
{
// The latencies the Receiver's menu offers.
struct LatencyPreset
{
    float milliseconds;
    const char* label;
};

constexpr std::array<LatencyPreset, 5> kLatencyPresets { {
    { 64.0f, "lowest - 64 ms" },
    { 128.0f, "low - 128 ms" },
    { 250.0f, "balanced - 250 ms" },
    { 500.0f, "safe - 500 ms" },
    { 1000.0f, "smoothest - 1000 ms" },
} };

// Index of the preset nearest to `milliseconds`; on a tie the earlier preset
// wins, so a value halfway between two shows the shorter one.
int nearestLatencyPreset (float milliseconds) noexcept;
} // namespace kestrelix
