#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace kestrelix
{
// Desktop notifications through org.freedesktop.Notifications on the session
// bus thread. Every call is asynchronous; without a server nothing is shown
// and nothing is reported. Links and tokens are kept in memory only, keyed by
// the server's numeric id, and never written anywhere.
struct DesktopNotifications
{
    // Escapes the characters the server's markup would read (&, <, >, quotes).
    static juce::String escapeMarkup (const juce::String& text);

    // The action keys and labels a bounce notification carries.
    static constexpr const char* openAction = "default";
    static constexpr const char* copyAction = "copy";
    static constexpr const char* copyLabel = "copy link";
};
} // namespace kestrelix
