#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Shows the system's share picker for link, anchored at area of component.
// False when no picker could be shown; the caller then opens the link in the
// browser. Message thread.
bool kestrelixShowShareSheet (const juce::String& link, juce::Component& component, juce::Rectangle<int> area);
