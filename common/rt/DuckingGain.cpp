/*
 * Steps a double-precision ducking gain one sample at a time towards a target, using separate fall
 * and rise coefficients, snapping when close, and applies it in place to one or two channels.
 */
#include "DuckingGain.h"

#include <cmath>

namespace kestrelix
{
void DuckingGain::prepare (double sampleRate) noexcept
{
    const auto rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    // One-pole coefficient per time constant: at 48 kHz the fall is exp(-1/1440), about 0.99931.
    fall = std::exp (-1.0 / (fallSeconds * rate));
    rise = std::exp (-1.0 / (riseSeconds * rate));
    gain = 1.0;
}

float DuckingGain::next (double target) noexcept
{
    gain = target + (gain - target) * (gain > target ? fall : rise);
    if (std::abs (gain - target) < snapDistance)
        gain = target;
    return static_cast<float> (gain);
}

void DuckingGain::apply (float* left, float* right, int count, double target) noexcept
{
    // At rest the per-sample stepping is replaced by a fixed multiply, or skipped entirely at
    // unity.
    if (gain == target)
    {
        if (target == 1.0)
            return;
        const auto level = static_cast<float> (target);
        for (int i = 0; i < count; ++i)
            left[i] *= level;
        if (right != nullptr)
            for (int i = 0; i < count; ++i)
                right[i] *= level;
        return;
    }

    for (int i = 0; i < count; ++i)
    {
        const auto g = next (target);
        left[i] *= g;
        if (right != nullptr)
            right[i] *= g;
    }
}
} // namespace kestrelix
