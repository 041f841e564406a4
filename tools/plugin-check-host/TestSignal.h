#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kestrelix
{
// The check host's own test signal: a different sine on each channel (so a
// swap or a shift shows) over a quiet deterministic noise floor (so every
// sample differs from its neighbours).
class TestSignal
{
public:
    static juce::AudioBuffer<float> tone (int channels, int frames, double sampleRate);
};
} // namespace kestrelix
