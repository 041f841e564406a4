#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrelix
{
// Runs audio through a prepared-here processor offline, block by block, the
// way a host would, and checks the output for non-finite samples.
class OfflineRenderer
{
public:
    struct Result
    {
        juce::AudioBuffer<float> output;
        bool finite = true;
        float maxAbs = 0.0f;
        juce::String firstNonFinite; // where the first NaN or infinity was, if any
    };

    // The size of the index-th block: maxBlock every time, or an irregular
    // repeating pattern between 1 and maxBlock that hosts produce at loop
    // points and automation splits.
    static int blockSizeAt (int index, int maxBlock, bool irregular) noexcept;

    // Feeds `input` (its channel c to the processor's input channel c; a mono
    // input feeds every input channel) for `frames` frames. Frames beyond the
    // input's end are silence; a processor without inputs gets none.
    static Result render (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input, int frames,
                          double sampleRate, int maxBlock, bool irregular);

    // Max abs and the first non-finite sample of a buffer.
    static void scan (const juce::AudioBuffer<float>& buffer, Result& result);
};
} // namespace kestrelix
