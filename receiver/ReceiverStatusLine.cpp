/*
 * Turns the engine's status into the text, dot and emphasis of the Receiver's status line, and
 * into the hint beneath it.
 */
#include "ReceiverStatusLine.h"

namespace kestrelix
{
StatusLine describeStatus (ReceiverStatus shown, const juce::String& metaName,
                           const juce::String& joinCode, const juce::String& label)
{
    switch (shown)
    {
        case ReceiverStatus::Buffering:
            return { "buffering", StatusLine::Dot::none, false };

        case ReceiverStatus::Live:
        {
            // With an empty metadata name and a non-empty join code, the line reads "live from the
            // studio"; with neither, it uses the engine's label.
            const auto name = metaName.isNotEmpty()   ? metaName
                              : joinCode.isNotEmpty() ? juce::String ("the studio")
                                                      : label;
            // The whole line is lower-cased, including a metadata name such as "Mix A", which
            // reads "live from mix a".
            return { ("live from " + name).toLowerCase(), StatusLine::Dot::coral, true };
        }

        case ReceiverStatus::Stalled:
            return { "connected, no audio yet", StatusLine::Dot::amber, false };

        case ReceiverStatus::Idle:
        // Any status not handled above shows as not connected.
        default:
            return { "not connected yet", StatusLine::Dot::none, false };
    }
}

HintLine describeHint (ReceiverStatus engineStatus)
{
    if (engineStatus == ReceiverStatus::Stalled)
        return { "connected but nothing is arriving. check the sender's firewall.", true };

    // Only Stalled raises the amber firewall warning; every other status gets the neutral
    // description.
    return { "pulls a live stream from another tessane into your session.", false };
}
} // namespace kestrelix
