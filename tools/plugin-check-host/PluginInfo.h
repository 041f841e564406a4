#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrelix
{
// The JSON description that --info prints: identity, format, buses, the main
// layouts the plug-in accepts, latency and parameters.
class PluginInfo
{
public:
    static juce::var describe (juce::AudioPluginInstance& plugin, const juce::PluginDescription& description);
};
} // namespace kestrelix
