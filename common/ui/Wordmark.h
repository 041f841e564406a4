#pragma once

#include "common/ui/Fonts.h"

namespace kestrelix::ui
{
// The product name in spaced capitals, its visible ink centred on the area's
// horizontal centre, in the line (top, height). Returns top + height.
float drawBoardWordmark (juce::Graphics& g, const Fonts& fonts, juce::Rectangle<float> area, float top,
                         float size, float height);

// The product name in font and colour, its visible ink centred on centreX,
// in the line (top, height). The boards and the helper's header differ only
// in font, colour and line.
void drawWordmarkLine (juce::Graphics& g, const juce::Font& font, juce::Colour colour, float centreX, float top,
                       float height);

// Tracking of the wordmark, as a fraction of its height.
inline constexpr float wordmarkKerning = 0.24795f;
} // namespace kestrelix::ui
