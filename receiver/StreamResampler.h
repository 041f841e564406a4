#pragma once

#include "JitterBuffer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace kestrelix
{
// Plays the jitter buffer at the DAW's rate when the Sender's differs: frames
// are read ahead into pending buffers and fed through one Lagrange
// interpolator per channel. Everything is allocated at construction and the
// ratio is bounded, so a rate taken from the network can neither make the
// audio thread allocate nor run past the pending buffers.
class StreamResampler
{
public:
    static constexpr double kMinRatio = 1.0 / 64.0;
    static constexpr double kMaxRatio = 48.0;
    static constexpr int kPendingCapacity = 65536;
    // Output samples per interpolation pass: with the largest ratio a pass
    // needs well under kPendingCapacity input samples.
    static constexpr int kChunk = 1024;

    StreamResampler();

    // Forgets pending samples and interpolator history. Audio thread, or
    // while audio is stopped.
    void reset() noexcept;

    // Writes `count` samples to `left` (and `right` unless nullptr) from the
    // jitter buffer at input/output `ratio` (clamped to the bounds above).
    // Audio thread.
    void render (JitterBuffer& jitter, double ratio, float* left, float* right, int count) noexcept;

    int pendingSamples() const noexcept { return pendingCount; }

private:
    void fill (JitterBuffer& jitter, int need) noexcept;

    std::unique_ptr<float[]> pendingLeft, pendingRight;
    int pendingCount = 0;
    float readScratch[2 * 256] {};
    juce::Interpolators::Lagrange interpolatorLeft, interpolatorRight;
};
} // namespace kestrelix
