#pragma once

#include "ReceiverEngine.h"

#include <juce_core/juce_core.h>

namespace kestrelix
{
// The two lines of the Receiver's window that tell the listener what is
// happening, worked out apart from the painting.
struct StatusLine
{
    enum class Dot
    {
        none,
        coral, // live
        amber  // connected, nothing arriving
    };

    juce::String text; // already lower-cased
    Dot dot = Dot::none;
    bool emphasised = false; // the live line is drawn larger and darker
};

// `shown` is the engine's status, or Live for the connected snapshot. The
// live line names the stream: its metadata name, else "the studio" for a code,
// else the engine's label.
StatusLine describeStatus (ReceiverStatus shown, const juce::String& metaName,
                           const juce::String& joinCode, const juce::String& label);

struct HintLine
{
    juce::String text;
    bool warning = false; // amber firewall hint
};

// Follows the engine's own status, whatever the snapshot switch says.
HintLine describeHint (ReceiverStatus engineStatus);
} // namespace kestrelix
