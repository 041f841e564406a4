/*
 * Feeds an input buffer through an AudioProcessor in host-like blocks and gathers statistics for
 * the whole run. run announces the rate and block size and prepares the processor. For each block
 * it copies the matching slice of input into a reused work buffer and wraps that buffer's first
 * frames for processBlock, with an AllocationGuard alive only across that call. The guard's counts
 * are copied out inside its scope and folded into the Result once it is gone. After
 * releaseResources, the gathered output is scanned for non-finite samples and its peak magnitude.
 */
#include "ProcessorDriver.h"

#include "AllocationGuard.h"

#include <algorithm>
#include <cmath>

namespace kestrelix::test
{
namespace
{
    // Merges one block's fixed-size mutex table into the run's list, keyed by address, so
    // first-locked order holds across blocks: total {A:2} with block {B:1, A:3} becomes {A:5,
    // B:1}.
    void addLocks (std::vector<AllocationGuard::LockedMutex>& total, const AllocationGuard::LockedMutexes& block)
    {
        for (const auto& entry : block)
        {
            // The guard fills entries from the front, so the first null one ends the used part.
            if (entry.mutex == nullptr)
                break;

            auto known = std::find_if (total.begin(), total.end(), [&] (const auto& t)
                                       { return t.mutex == entry.mutex; });
            if (known == total.end())
                total.push_back (entry);
            else
                known->locks += entry.locks;
        }
    }
} // namespace

// Linear search over the merged list; a mutex never recorded in any block's table gives 0.
std::size_t ProcessorDriver::Result::locksOn (const void* mutex) const noexcept
{
    for (const auto& entry : lockedMutexes)
        if (entry.mutex == mutex)
            return entry.locks;
    return 0;
}

ProcessorDriver::Result ProcessorDriver::run (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                              int frames, double sampleRate, const std::vector<int>& blockSizes,
                                              const Options& options)
{
    Result result;
    // With no positive size, position would never advance and the loop below would never end.
    // Debug builds assert; otherwise an empty Result with blocks 0 comes back.
    if (blockSizes.empty() || *std::max_element (blockSizes.begin(), blockSizes.end()) <= 0)
    {
        jassertfalse; // no block would ever advance
        return result;
    }
    const int maxBlock = *std::max_element (blockSizes.begin(), blockSizes.end());
    // Sizes {512, 1, 170} announce 512 by default. With announcedBlock 256, 512-frame blocks still
    // arrive, as from a host exceeding its announcement. The work buffer is sized to maxBlock, so
    // it holds them either way.
    const int announced = options.announcedBlock > 0 ? options.announcedBlock : maxBlock;
    const int inputChannels = processor.getTotalNumInputChannels();
    const int outputChannels = processor.getTotalNumOutputChannels();
    // At least one channel, so a processor with no buses still gets a buffer.
    const int workChannels = std::max ({ inputChannels, outputChannels, 1 });

    juce::AudioBuffer<float> work (workChannels, maxBlock);
    juce::MidiBuffer midi;
    result.output.setSize (outputChannels, frames);
    result.output.clear();

    processor.setRateAndBufferSizeDetails (sampleRate, announced);
    processor.prepareToPlay (sampleRate, announced);

    for (int position = 0, index = 0; position < frames; ++index)
    {
        // The index cycles through the sizes, a negative size becomes an empty call, and the last
        // block is cut to what is left: 1000 frames with {512} give 512, then 488.
        const int count = std::min (std::max (0, blockSizes[(size_t) index % blockSizes.size()]), frames - position);
        // Cleared every block so that channels without input start silent instead of holding the
        // previous block's output.
        work.clear();

        if (options.beforeBlock)
            options.beforeBlock (position, count);

        for (int channel = 0; channel < inputChannels && channel < input.getNumChannels(); ++channel)
        {
            // Past the end of a shorter input this is zero or negative, and the channel stays
            // silent.
            const int available = std::min (count, input.getNumSamples() - position);
            if (available > 0)
                work.copyFrom (channel, 0, input, channel, position, available);
        }

        midi.clear();
        // Refers to work's storage: whatever processBlock writes lands in work, which the output
        // copy below reads.
        juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), workChannels, count);

        std::size_t allocations = 0, deallocations = 0, locks = 0;
        AllocationGuard::LockedMutexes mutexes;
        {
            // Only processBlock runs under the guard; its counts are copied out before the guard
            // is destroyed.
            AllocationGuard guard;
            processor.processBlock (block, midi);
            allocations = guard.allocations();
            deallocations = guard.deallocations();
            locks = guard.locks();
            mutexes = guard.lockedMutexes();
        }
        // Tallied after the guard is gone: the vectors below allocate.
        ++result.blocks;
        result.allocations += allocations;
        result.deallocations += deallocations;
        result.locks += locks;
        // Kept per block so a test can tell which call locked.
        result.locksPerBlock.push_back (locks);
        addLocks (result.lockedMutexes, mutexes);

        for (int channel = 0; channel < outputChannels; ++channel)
            result.output.copyFrom (channel, position, work, channel, 0, count);

        position += count;
    }

    processor.releaseResources();

    // A NaN or infinity clears finite and is left out of maxAbs.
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

ProcessorDriver::Result ProcessorDriver::run (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                              int frames, double sampleRate, const std::vector<int>& blockSizes)
{
    return run (processor, input, frames, sampleRate, blockSizes, Options {});
}

std::vector<int> ProcessorDriver::irregularBlocks (int maxBlock)
{
    // maxBlock 512 gives {512, 1, 170, 17, 511, 128, 5, 385, 64, 256}; the clamp below keeps every
    // entry in range for small maxBlock, so 4 gives {4, 1, 1, 4, 3, 4, 4, 4, 4, 2}.
    std::vector<int> sizes { maxBlock, 1, maxBlock / 3, 17, maxBlock - 1, 128, 5, (maxBlock * 3) / 4 + 1, 64, maxBlock / 2 };

    for (auto& size : sizes)
        size = std::clamp (size, 1, maxBlock);

    return sizes;
}
} // namespace kestrelix::test
