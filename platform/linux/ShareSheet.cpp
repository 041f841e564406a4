#include "common/seams/ShareSheet.h"

// Linux desktops have no share picker: the caller's browser fallback is the
// whole of sharing here.
bool kestrelixShowShareSheet (const juce::String&, juce::Component&, juce::Rectangle<int>)
{
    return false;
}
