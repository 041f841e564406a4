#pragma once

#include <juce_core/juce_core.h>

namespace kestrelix
{
// KESTRELIX_SETTINGS_NS becomes part of the settings folder's name
// ("QuillonAudio-<ns>"), so only a plain name is taken: letters, digits,
// '.', '_' and '-', not starting with '.' (no "..", no '/', nothing hidden).
struct SettingsNamespace
{
    // True for a value we accept as a folder-name suffix.
    static bool isValid (const juce::String& value);

    // Reads the variable. set: whether it is present; value: its text.
    // Returns false (with error filled) when it is present but not valid.
    static bool read (bool& set, juce::String& value, juce::String& error);
};
} // namespace kestrelix
