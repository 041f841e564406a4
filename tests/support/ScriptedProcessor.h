/*
 * A stereo-in, stereo-out AudioProcessor whose processBlock first records the longest block it has
 * been handed and then runs the caller's body on the buffer. prepareToPlay keeps the announced
 * maximum, so maxBlockSeen set against largestBlock shows whether blocks larger than the
 * announcement arrived. Every other override returns a fixed answer: no editor, MIDI, tail or
 * state, and a single program.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace kestrelix::test
{
// A stereo effect whose processBlock runs a body chosen by the test; it
// remembers the prepared block size and the largest block it was handed.
class ScriptedProcessor : public juce::AudioProcessor
{
public:
    explicit ScriptedProcessor (std::function<void (juce::AudioBuffer<float>&)> blockBody)
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          body (std::move (blockBody))
    {
    }

    const juce::String getName() const override { return "scripted"; }
    void prepareToPlay (double, int maximumBlock) override { maxBlockSeen = maximumBlock; }
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // Recorded before body runs, so the size is the one the caller delivered even if body
        // resizes the buffer.
        largestBlock = juce::jmax (largestBlock, buffer.getNumSamples());
        body (buffer);
    }
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // Public so a test reads them after a run; both stay 0 until prepareToPlay or the first block.
    int maxBlockSeen = 0;
    int largestBlock = 0;

private:
    std::function<void (juce::AudioBuffer<float>&)> body;
};
} // namespace kestrelix::test
