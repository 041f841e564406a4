#pragma once

#include "AllocationGuard.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace kestrelix::test
{
// Drives an AudioProcessor without a host: prepares it, then feeds an input
// through it in blocks the way a DAW would, with the allocation guard armed
// around each processBlock call and nothing else.
class ProcessorDriver
{
public:
    struct Options
    {
        // The maximum block size announced to prepareToPlay; 0 announces the
        // largest of the block sizes. Hosts sometimes deliver more.
        int announcedBlock = 0;
        // Called before each block, outside the guard, with the block's first
        // frame and length: a live source (a session's packets) is fed here.
        std::function<void (int position, int count)> beforeBlock;
    };

    struct Result
    {
        std::size_t blocks = 0;        // processBlock calls
        std::size_t allocations = 0;   // made inside processBlock, all blocks together
        std::size_t deallocations = 0; // freed inside processBlock
        std::size_t locks = 0;         // mutex locks and lock attempts inside processBlock
        std::vector<std::size_t> locksPerBlock;
        // The mutexes behind `locks`, in the order first locked.
        std::vector<AllocationGuard::LockedMutex> lockedMutexes;
        bool finite = true;
        float maxAbs = 0.0f;
        juce::AudioBuffer<float> output; // the processor's output channels, whole run

        // How many of `locks` were on `mutex`.
        std::size_t locksOn (const void* mutex) const noexcept;
    };

    // Runs `frames` frames. Block sizes are taken from `blockSizes` in turn,
    // cycling (a 0 is an empty processBlock call; at least one must be
    // positive). Input channel c of the processor gets channel c of `input`
    // (silence beyond it).
    static Result run (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input, int frames,
                       double sampleRate, const std::vector<int>& blockSizes, const Options& options);
    static Result run (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input, int frames,
                       double sampleRate, const std::vector<int>& blockSizes);

    // An irregular sequence of block sizes up to maxBlock, as hosts produce
    // at loop points and automation splits.
    static std::vector<int> irregularBlocks (int maxBlock);
};
} // namespace kestrelix::test
