/*
 * Runs an input through an audio processor in host-sized blocks, then scans the result. render
 * prepares the processor once and processes each block in place in a reused work buffer.
 * blockSizeAt picks each block's length. render copies each processed block into the result at the
 * same position, and scan fills in the finite flag, the peak and the first non-finite location.
 */
#include "OfflineRenderer.h"

#include <cmath>

namespace kestrelix
{
int OfflineRenderer::blockSizeAt (int index, int maxBlock, bool irregular) noexcept
{
    if (! irregular)
        return maxBlock;

    // With maxBlock 512 the pattern is 512, 170, 1, 385, 17, 256, 511, 5, and index 9 wraps to the
    // second entry, 170.
    const int pattern[] = { maxBlock, maxBlock / 3, 1, (maxBlock * 3) / 4 + 1, 17, maxBlock / 2, maxBlock - 1, 5 };
    const auto size = pattern[index % static_cast<int> (std::size (pattern))];
    // Clamping keeps a small maxBlock valid: with maxBlock 8 the 17 becomes 8, and with maxBlock 1
    // the 0 from maxBlock / 3 becomes 1, so every block advances the position.
    return juce::jlimit (1, maxBlock, size);
}

OfflineRenderer::Result OfflineRenderer::render (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                                 int frames, double sampleRate, int maxBlock, bool irregular)
{
    const int inputChannels = processor.getTotalNumInputChannels();
    const int outputChannels = processor.getTotalNumOutputChannels();
    const int workChannels = juce::jmax (inputChannels, outputChannels, 1);

    Result result;
    result.output.setSize (outputChannels, frames);
    result.output.clear();

    juce::AudioBuffer<float> work (workChannels, maxBlock);
    juce::MidiBuffer midi;

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, maxBlock);
    processor.prepareToPlay (sampleRate, maxBlock);

    int position = 0;

    for (int index = 0; position < frames; ++index)
    {
        // The last block is cut to what is left: 1000 frames at maxBlock 512 give a block of 512,
        // then one of 488.
        const int count = juce::jmin (blockSizeAt (index, maxBlock, irregular), frames - position);
        work.clear();

        for (int channel = 0; channel < inputChannels && input.getNumChannels() > 0; ++channel)
        {
            const int source = juce::jmin (channel, input.getNumChannels() - 1);
            // Past the input's end nothing is copied and the cleared buffer supplies silence: with
            // 1000 input samples, position 960 and count 64, only 40 samples are copied.
            const int available = juce::jlimit (0, count, input.getNumSamples() - position);

            if (available > 0)
                work.copyFrom (channel, 0, input, source, position, available);
        }

        midi.clear();
        // Wraps the first count samples of work without copying, so the processor writes its
        // output straight into work.
        juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), workChannels, count);
        processor.processBlock (block, midi);

        for (int channel = 0; channel < outputChannels; ++channel)
            result.output.copyFrom (channel, position, work, channel, 0, count);

        position += count;
    }

    processor.releaseResources();
    scan (result.output, result);
    return result;
}

void OfflineRenderer::scan (const juce::AudioBuffer<float>& buffer, Result& result)
{
    result.finite = true;
    result.maxAbs = 0.0f;
    result.firstNonFinite.clear();

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);

        for (int frame = 0; frame < buffer.getNumSamples(); ++frame)
        {
            if (! std::isfinite (samples[frame]))
            {
                if (result.finite)
                    result.firstNonFinite = "channel " + juce::String (channel) + " frame " + juce::String (frame);
                result.finite = false;
                continue;
            }

            result.maxAbs = juce::jmax (result.maxAbs, std::abs (samples[frame]));
        }
    }
}
} // namespace kestrelix
