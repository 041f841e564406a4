#pragma once

#include <juce_core/juce_core.h>

namespace kestrelix
{
// The Receiver window's bookkeeping of a live stream's name and title: which
// code they belong to, when to ask the service again, and which answers to
// keep. Pure state, driven by the window's 30 Hz timer; message thread.
class LiveMetaTracker
{
public:
    // While the name is missing, ask again every this many ticks (10 s).
    static constexpr int kRetryTicks = 300;

    // One timer tick. Returns the code to ask the service about now, or an
    // empty string. A session without a code (picked from the list, or typed
    // host:port) never asks.
    juce::String tick (bool connected, const juce::String& joinCode);

    // An answer for `code`. Answers for any other code than the current one
    // belong to a stream the listener has left and are dropped. Returns true
    // when kept.
    bool apply (const juce::String& code, const juce::String& name, const juce::String& title);

    const juce::String& getCode() const noexcept { return code; }
    const juce::String& getName() const noexcept { return name; }
    const juce::String& getTitle() const noexcept { return title; }

private:
    juce::String code, name, title;
    int retry = 0;
};
} // namespace kestrelix
