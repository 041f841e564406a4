#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <vector>

namespace kestrelix::test
{
// Drives an AudioProcessor without a host: prepares it, then feeds an input
// through it in blocks the way a DAW would, with the allocation guard armed
// around each processBlock call and nothing else.
class ProcessorDriver
{
public:
    struct Result
    {
        std::size_t allocations = 0;   // made inside processBlock, all blocks together
        std::size_t deallocations = 0; // freed inside processBlock
        bool finite = true;
        float maxAbs = 0.0f;
        juce::AudioBuffer<float> output; // the processor's output channels, whole run
    };

    // Runs `frames` frames. Block sizes are taken from `blockSizes` in turn,
    // cycling, each at most maxBlock (the largest entry). Input channel c of
    // the processor gets channel c of `input` (silence beyond it).
    static Result run (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input, int frames,
                       double sampleRate, const std::vector<int>& blockSizes);

    // An irregular sequence of block sizes up to maxBlock, as hosts produce
    // at loop points and automation splits.
    static std::vector<int> irregularBlocks (int maxBlock);
};
} // namespace kestrelix::test
