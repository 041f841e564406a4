#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrelix
{
// What both plug-ins answer alike to the host: one unnamed program, no tail,
// no MIDI out, an editor, and nothing to free when playback stops. Each
// processor adds its name, buses, MIDI input, state and audio.
class PluginProcessor : public juce::AudioProcessor
{
public:
    using juce::AudioProcessor::AudioProcessor;

    void releaseResources() override {}

    double getTailLengthSeconds() const override { return 0.0; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
};
} // namespace kestrelix
