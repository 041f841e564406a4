#pragma once

#include "common/ui/Fonts.h"

namespace kestrelix::ui
{
// The product wordmark for the helper's header: its ink centred on area, the
// capitals on [top, top + capHeight]. Returns top + capHeight.
float drawWordmark (juce::Graphics& g, const Fonts& fonts, juce::Rectangle<float> area, float top, float capHeight);

// One line of hint text in an empty field, its ink centred vertically in r,
// starting inset from r's left edge. Neither clipped nor shortened.
void drawPlaceholder (juce::Graphics& g, const juce::Font& font, const juce::String& text,
                      juce::Rectangle<float> r, float inset, juce::Colour colour);

// Width of text's glyph bounding box on one line.
float glyphWidth (const juce::Font& font, const juce::String& text);
} // namespace kestrelix::ui
