#include "KestrelixProcessor.h"

namespace kestrelix
{
KestrelixProcessor::KestrelixProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    auto stream = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "stream", 1 }, "Stream", true);
    streamParam = stream.get();
    addParameter (stream.release());
}

KestrelixProcessor::~KestrelixProcessor() = default;

void KestrelixProcessor::prepareToPlay (double, int) {}

void KestrelixProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    // Pass-through: the output buffer is the input buffer, left untouched.
}

juce::AudioProcessorEditor* KestrelixProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

void KestrelixProcessor::getStateInformation (juce::MemoryBlock&) {}

void KestrelixProcessor::setStateInformation (const void*, int) {}

bool KestrelixProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono());
}
} // namespace kestrelix
