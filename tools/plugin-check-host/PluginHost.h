#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kestrelix
{
// Loads one plug-in from a built bundle (.vst3 or .lv2) through JUCE's hosting
// formats and keeps the format alive for as long as the instance lives.
class PluginHost
{
public:
    PluginHost();
    ~PluginHost();

    // Loads the first plug-in in the bundle. False with a message on failure.
    bool load (const juce::File& bundle, double sampleRate, int blockSize);

    juce::AudioPluginInstance* instance() const noexcept { return plugin.get(); }
    const juce::PluginDescription& description() const noexcept { return pluginDescription; }
    const juce::String& lastError() const noexcept { return error; }

private:
    bool findVst3 (const juce::File& bundle);
    bool findLv2 (const juce::File& bundle);

    juce::AudioPluginFormatManager formats;
    juce::PluginDescription pluginDescription;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::TemporaryFile lv2Staging;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (PluginHost)
};
} // namespace kestrelix
