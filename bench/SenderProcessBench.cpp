// processBlock of the Sender against a plain copy of the same block: the
// copy is what a host pays for any pass-through; the ratio is our overhead
// (scope, peaks, send copy into the ring, talkback read and mix).

#include "PlainCopyRatio.h"

#include "sender/KestrelixProcessor.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

namespace
{
constexpr int kFrames = 128;

juce::AudioBuffer<float> programBlock()
{
    juce::AudioBuffer<float> block (2, kFrames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kFrames; ++i)
            block.setSample (ch, i, 0.5f * std::sin (0.05f * float (i + 7 * ch)));
    return block;
}

void BM_PlainCopy (benchmark::State& state)
{
    const auto input = programBlock();
    juce::AudioBuffer<float> output (2, kFrames);
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::copy (output.getWritePointer (ch), input.getReadPointer (ch), kFrames);
        benchmark::DoNotOptimize (output.getWritePointer (0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_PlainCopy);

void BM_SenderProcessBlock (benchmark::State& state)
{
    kestrelix::KestrelixProcessor processor;
    processor.prepareToPlay (48000.0, kFrames);
    const auto input = programBlock();
    juce::AudioBuffer<float> block (2, kFrames);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        // The same copy as the baseline, then our processing on top.
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::copy (block.getWritePointer (ch), input.getReadPointer (ch), kFrames);
        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getWritePointer (0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_SenderProcessBlock);
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    return kestrelix::bench::PlainCopyRatio::run (argc, argv, "BM_PlainCopy",
                                                  { { "BM_SenderProcessBlock", "processBlock" } });
}
