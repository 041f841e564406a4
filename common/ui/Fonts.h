#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kestrelix::ui
{
// The eight faces every window draws with, parsed once from the font files
// compiled into the program. A window owns one Fonts by value; fonts made
// from its members share the typeface objects, so they stay valid after the
// Fonts object is gone. Message thread only.
struct Fonts
{
    Fonts();
    ~Fonts();

    Fonts (const Fonts&) = default;
    Fonts& operator= (const Fonts&) = default;

    juce::Typeface::Ptr extraLight;  // Inter ExtraLight
    juce::Typeface::Ptr light;       // Inter Light
    juce::Typeface::Ptr regular;     // Inter Regular
    juce::Typeface::Ptr medium;      // Inter Medium
    juce::Typeface::Ptr semiBold;    // Inter SemiBold
    juce::Typeface::Ptr bold;        // Inter Bold
    juce::Typeface::Ptr monoRegular; // Roboto Mono Regular
    juce::Typeface::Ptr monoMedium;  // Roboto Mono Medium

    // The kit's text font: the face at the given JUCE font height with the
    // kit's slight negative tracking.
    juce::Font fig (juce::Typeface::Ptr face, float height) const;

    // Roboto Mono Regular at the given height, tracking unchanged.
    juce::Font mono (float height) const;

    // Tracking of every font made by fig, as a fraction of the height.
    static constexpr float figKerning = -0.0123975f;

    // One face from font file bytes. Data that is missing, empty or that the
    // font engine cannot open gives the default sans face instead: JUCE 7's
    // Linux typeface dereferences a face it failed to open.
    static juce::Typeface::Ptr loadFace (const void* data, size_t size);
};
} // namespace kestrelix::ui
