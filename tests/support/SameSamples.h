#pragma once

#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstring>

namespace kestrelix::test
{
// Bit-for-bit equality of two buffers (a -0.0 for a 0.0 or a changed NaN is
// a difference), reporting the first sample that differs.
inline testing::AssertionResult sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return testing::AssertionFailure() << "shape " << a.getNumChannels() << "x" << a.getNumSamples() << " vs "
                                           << b.getNumChannels() << "x" << b.getNumSamples();

    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int frame = 0; frame < a.getNumSamples(); ++frame)
            if (std::memcmp (a.getReadPointer (channel) + frame, b.getReadPointer (channel) + frame, sizeof (float)) != 0)
                return testing::AssertionFailure() << "channel " << channel << " frame " << frame << ": "
                                                   << a.getSample (channel, frame) << " vs " << b.getSample (channel, frame);

    return testing::AssertionSuccess();
}
} // namespace kestrelix::test
