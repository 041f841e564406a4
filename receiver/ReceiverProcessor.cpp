#include "ReceiverProcessor.h"

namespace kestrelix
{
ReceiverProcessor::ReceiverProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    auto buffer = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "buffer", 1 }, "Latency",
                                                               juce::NormalisableRange<float> (64.0f, 1000.0f, 1.0f, 1.0f),
                                                               250.0f);
    latency = buffer.get();
    addParameter (buffer.release());
}

ReceiverProcessor::~ReceiverProcessor() = default;

void ReceiverProcessor::prepareToPlay (double, int) {}

void ReceiverProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    midi.clear();
    buffer.clear();
}

juce::AudioProcessorEditor* ReceiverProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

void ReceiverProcessor::getStateInformation (juce::MemoryBlock&) {}

void ReceiverProcessor::setStateInformation (const void*, int) {}

bool ReceiverProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainInputChannelSet() != juce::AudioChannelSet::disabled())
        return false;

    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}
} // namespace kestrelix
