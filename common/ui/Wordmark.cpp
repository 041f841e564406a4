#include "common/ui/Wordmark.h"

#include "common/ui/Palette.h"

namespace kestrelix::ui
{
float drawBoardWordmark (juce::Graphics& g, const Fonts& fonts, juce::Rectangle<float> area, float top, float size,
                         float height)
{
    const auto font = fonts.fig (fonts.extraLight, size).withExtraKerningFactor (wordmarkKerning);
    drawWordmarkLine (g, font, palette::wordmarkInk, area.getCentreX(), top, height);
    return top + height;
}

void drawWordmarkLine (juce::Graphics& g, const juce::Font& font, juce::Colour colour, float centreX, float top,
                       float height)
{
    const juce::String text { "TESSANE" };

    // The wide tracking leaves space after the last letter, so centring the
    // advance box would pull the visible letters left: centre the ink.
    juce::GlyphArrangement line;
    line.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path outlines;
    line.createPath (outlines);
    const auto ink = outlines.getBounds();
    const auto boxWidth = line.getBoundingBox (0, -1, true).getWidth();
    const auto tx = centreX - (ink.getX() + ink.getWidth() / 2.0f);

    g.setColour (colour);
    g.setFont (font);
    g.drawText (text, juce::Rectangle<float> { tx, top, boxWidth, height }, juce::Justification::centredLeft, false);
}
} // namespace kestrelix::ui
