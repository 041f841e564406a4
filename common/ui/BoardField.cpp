/*
 * Draws a form field as caption, value and underline, and sets up a text editor to lie over the
 * value so typed text matches painted text; both functions take their box height and font height
 * from valueBoxHeight and valueFontHeight.
 */
#include "common/ui/BoardField.h"

#include "common/ui/Glyphs.h"
#include "common/ui/Palette.h"

namespace kestrelix::ui
{
namespace
{
    constexpr float valueBoxHeight = 20.0f;
    constexpr float valueFontHeight = 15.0f;
} // namespace

float drawBoardField (juce::Graphics& g, const Fonts& fonts, float x, float y, float width,
                      const juce::String& label, const juce::String& value, bool dimmed, bool chevron,
                      juce::Colour valueColour, bool focused)
{
    // Dimming multiplies the alpha of every colour by 0.55, chevron and underline included.
    const auto alpha = dimmed ? 0.55f : 1.0f;

    if (label.isNotEmpty())
    {
        g.setColour (palette::inkLabel.withMultipliedAlpha (alpha));
        g.setFont (fonts.fig (fonts.regular, 13.0f));
        g.drawText (label, juce::Rectangle<float> { x, y, width, 16.0f }, juce::Justification::centredLeft, false);
        y += 22.0f;
    }

    g.setColour (valueColour.withMultipliedAlpha (alpha));
    g.setFont (fonts.fig (fonts.semiBold, valueFontHeight));
    // The chevron takes the last 20 px; a value too long for the rest ends in an ellipsis.
    const auto valueWidth = chevron ? width - 20.0f : width;
    g.drawText (value, juce::Rectangle<float> { x, y, valueWidth, valueBoxHeight }, juce::Justification::centredLeft,
                true);

    if (chevron)
        glyphChevron (g, { x + width - 11.0f, y + 4.0f, 12.0f, 12.0f }, palette::glyphQuiet.withMultipliedAlpha (alpha));

    // The underline sits 28 px below the box top, 8 px under the 20 px box.
    y += 28.0f;
    g.setColour ((focused ? palette::inkLabel : palette::hairline).withMultipliedAlpha (alpha));
    g.fillRect (juce::Rectangle<float> { x, y, width, 1.0f });
    return y + 1.0f;
}

void configureBoardFieldEditor (juce::TextEditor& editor, const Fonts& fonts)
{
    const auto font = fonts.fig (fonts.semiBold, valueFontHeight);
    editor.setFont (font);
    editor.applyFontToAllText (font);
    editor.setBorder (juce::BorderSize<int> (0));
    editor.setJustification (juce::Justification::centredLeft);
    // Centres the 15 px font in the 20 px box: (20 - 15) / 2 = 2.5 px, rounded; a font taller than
    // the box gets no indent.
    const auto top = juce::jmax (0, juce::roundToInt ((valueBoxHeight - font.getHeight()) / 2.0f));
    editor.setIndents (0, top);
}
} // namespace kestrelix::ui
