#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kestrelix::ui
{
// Line glyphs, each drawn in a fixed square box centred in the bounds.
void glyphPencil (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour);  // 14 px
void glyphCheck (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour);   // 16 px
void glyphCopy (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour);    // 16 px
void glyphShare (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour);   // 16 px
void glyphChevron (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour); // 12 px, pointing down
void glyphSignOut (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour); // 17 px
} // namespace kestrelix::ui
