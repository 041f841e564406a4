#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrelix
{
// The Receiver's audio processor: the object the DAW loads as an instrument.
// It has no audio input; until the engine is joined to a Sender it plays silence.
class ReceiverProcessor : public juce::AudioProcessor
{
public:
    ReceiverProcessor();
    ~ReceiverProcessor() override;

    const juce::String getName() const override { return "Tessane Receiver"; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    // Audio thread.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

private:
    juce::AudioParameterFloat* latency = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReceiverProcessor)
};
} // namespace kestrelix
