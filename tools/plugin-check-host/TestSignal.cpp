/*
 * Fills each channel with a sine of amplitude 0.5 at 440 Hz times one plus half the channel index
 * (440, 660, 880), plus noise within ±0.005; the fixed seed makes every call return the same
 * samples.
 */
#include "TestSignal.h"

namespace kestrelix
{
juce::AudioBuffer<float> TestSignal::tone (int channels, int frames, double sampleRate)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    juce::Random noise (0x7e55a9e);

    for (int channel = 0; channel < channels; ++channel)
    {
        const double frequency = 440.0 * (1.0 + 0.5 * channel);
        const double step = juce::MathConstants<double>::twoPi * frequency / sampleRate;
        auto* samples = buffer.getWritePointer (channel);

        for (int frame = 0; frame < frames; ++frame)
            samples[frame] = static_cast<float> (0.5 * std::sin (step * frame)) + 0.01f * (noise.nextFloat() - 0.5f);
    }

    return buffer;
}
} // namespace kestrelix
