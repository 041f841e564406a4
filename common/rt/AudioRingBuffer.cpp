/*
 * Sizes the stereo ring between the Sender's audio and network threads. Storage for the largest
 * supported rate is allocated once, and both construction and each prepare only request a logical
 * capacity through the FIFO's reset.
 */
#include "AudioRingBuffer.h"

#include "SampleRates.h"

#include <algorithm>
#include <cmath>

namespace kestrelix
{
namespace
{
    constexpr int kMinimumFrames = 4096;
    constexpr int kMaximumFrames = int (kLargestSupportedRate);
} // namespace

AudioRingBuffer::AudioRingBuffer()
{
    fifo.allocate (kMaximumFrames, numChannels);
    fifo.requestReset (kMinimumFrames);
}

int AudioRingBuffer::capacityForRate (double sampleRate) noexcept
{
    // NaN, infinities and rates below 4096 give 4096 frames, and 44100.5 truncates to 44100.
    if (! std::isfinite (sampleRate) || sampleRate < kMinimumFrames)
        return kMinimumFrames;
    return int (std::min (sampleRate, double (kMaximumFrames)));
}

void AudioRingBuffer::prepare (double sampleRate) noexcept
{
    fifo.requestReset (capacityForRate (sampleRate));
}
} // namespace kestrelix
