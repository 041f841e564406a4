#pragma once

#include <juce_core/juce_core.h>

namespace kestrelix
{
// The rules for the name listeners see: how a typed or restored name is
// cleaned up, and how much of it the LAN advertisement carries.
class SenderName
{
public:
    static constexpr int maxLength = 80;
    static constexpr int maxAdvertisedLength = 40;

    // CR and LF become spaces, other control characters go, white space at
    // both ends goes, and at most 80 characters stay (trimmed again). Empty
    // means the name is unusable.
    static juce::String clean (const juce::String& name);

    // The name when it has at most 40 characters, else its first 40 trimmed.
    static juce::String advertised (const juce::String& name);
};
} // namespace kestrelix
