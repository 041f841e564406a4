#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace kestrelix
{
// Reading, writing and comparing the audio files the check host works on.
// Files are input from outside: channel count, rate and length are checked
// before anything is allocated for them.
class WavFiles
{
public:
    static constexpr int maxChannels = 32;
    // A minute of stereo at the highest rate: about 180 MB of float samples.
    static constexpr juce::int64 maxSamples = juce::int64 (384000) * 60 * 2;

    struct Audio
    {
        juce::AudioBuffer<float> samples;
        double sampleRate = 0.0;
    };

    struct ReadResult
    {
        bool ok = false;
        juce::String error;
        Audio audio;
    };

    struct Comparison
    {
        bool identical = false;
        juce::String difference; // the first difference found, for the report
    };

    static ReadResult read (const juce::File& file);

    // Writes 32-bit float WAV, replacing the file. False with a message on failure.
    static bool writeFloat (const juce::File& file, const Audio& audio, juce::String& error);

    // Identical means same rate, channels and length, and every sample equal bit for bit.
    static Comparison compare (const Audio& a, const Audio& b);
};
} // namespace kestrelix
