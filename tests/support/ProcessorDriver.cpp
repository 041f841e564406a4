#include "ProcessorDriver.h"

#include "AllocationGuard.h"

#include <algorithm>
#include <cmath>

namespace kestrelix::test
{
ProcessorDriver::Result ProcessorDriver::run (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                              int frames, double sampleRate, const std::vector<int>& blockSizes)
{
    Result result;
    jassert (! blockSizes.empty());
    const int maxBlock = *std::max_element (blockSizes.begin(), blockSizes.end());
    const int inputChannels = processor.getTotalNumInputChannels();
    const int outputChannels = processor.getTotalNumOutputChannels();
    const int workChannels = std::max ({ inputChannels, outputChannels, 1 });

    juce::AudioBuffer<float> work (workChannels, maxBlock);
    juce::MidiBuffer midi;
    result.output.setSize (outputChannels, frames);
    result.output.clear();

    processor.setRateAndBufferSizeDetails (sampleRate, maxBlock);
    processor.prepareToPlay (sampleRate, maxBlock);

    for (int position = 0, index = 0; position < frames; ++index)
    {
        const int count = std::min (std::max (1, blockSizes[(size_t) index % blockSizes.size()]), frames - position);
        work.clear();

        for (int channel = 0; channel < inputChannels && channel < input.getNumChannels(); ++channel)
        {
            const int available = std::min (count, input.getNumSamples() - position);
            if (available > 0)
                work.copyFrom (channel, 0, input, channel, position, available);
        }

        midi.clear();
        juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), workChannels, count);

        {
            AllocationGuard guard;
            processor.processBlock (block, midi);
            result.allocations += guard.allocations();
            result.deallocations += guard.deallocations();
        }

        for (int channel = 0; channel < outputChannels; ++channel)
            result.output.copyFrom (channel, position, work, channel, 0, count);

        position += count;
    }

    processor.releaseResources();

    for (int channel = 0; channel < result.output.getNumChannels(); ++channel)
    {
        const auto* samples = result.output.getReadPointer (channel);

        for (int frame = 0; frame < frames; ++frame)
        {
            if (! std::isfinite (samples[frame]))
                result.finite = false;
            else
                result.maxAbs = std::max (result.maxAbs, std::abs (samples[frame]));
        }
    }

    return result;
}

std::vector<int> ProcessorDriver::irregularBlocks (int maxBlock)
{
    std::vector<int> sizes { maxBlock, 1, maxBlock / 3, 17, maxBlock - 1, 128, 5, (maxBlock * 3) / 4 + 1, 64, maxBlock / 2 };

    for (auto& size : sizes)
        size = std::clamp (size, 1, maxBlock);

    return sizes;
}
} // namespace kestrelix::test
