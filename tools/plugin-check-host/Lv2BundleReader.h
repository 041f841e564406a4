#pragma once

#include <juce_core/juce_core.h>

namespace kestrelix
{
// Reads one LV2 bundle on its own, without the system's LV2 folders, to learn
// which plug-in it holds and the version it declares (JUCE's LV2 host does not
// fill in the version). Uses the lilv library that JUCE's LV2 hosting carries.
class Lv2BundleReader
{
public:
    struct Plugin
    {
        juce::String uri;
        juce::String version; // doap:release / doap:revision, empty if none
    };

    // The plug-ins declared by the bundle's own manifest.
    static juce::Array<Plugin> read (const juce::File& bundle);
};
} // namespace kestrelix
