#pragma once

#include "common/ui/Fonts.h"

namespace kestrelix::ui
{
// Kinds of the rounded button. drawButton paints any value other than
// Primary and Danger with the Secondary body.
enum class ButtonKind : int
{
    Primary = 0,
    Danger = 1,
    Secondary = 2
};

// The rounded button of all three interfaces: body by kind, the label
// lower-cased and centred. Only Secondary takes the caller's text colour.
void drawButton (juce::Graphics& g, const Fonts& fonts, juce::Rectangle<float> bounds, ButtonKind kind,
                 bool hover, const juce::String& label, juce::Colour textColour, float cornerRadius, bool glow);

// The 38 px button sized to its label at (x, y); returns the rectangle drawn
// so the caller can hit-test it and place what follows.
juce::Rectangle<float> drawBoardButton (juce::Graphics& g, const Fonts& fonts, float x, float y,
                                        const juce::String& label, ButtonKind kind, bool hover, bool glow,
                                        juce::Colour textColour);

// Width of drawBoardButton's rectangle for a label: the label measured on one
// line in the board font (in its own case), plus 22 px on each side.
float boardButtonWidth (const Fonts& fonts, const juce::String& label);

// Height of drawBoardButton's rectangle.
inline constexpr float boardButtonHeight = 38.0f;
} // namespace kestrelix::ui
