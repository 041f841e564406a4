/*
 * Draws the helper's header wordmark and field hints, placing text by its measured ink rather than
 * by the font's line box, and measures text width from laid-out glyphs.
 */
#include "PanelDrawing.h"

#include "common/ui/Wordmark.h"

namespace kestrelix::ui
{
float glyphWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    // Whitespace glyphs count, so trailing spaces widen the result.
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

float drawWordmark (juce::Graphics& g, const Fonts& fonts, juce::Rectangle<float> area, float top, float capHeight)
{
    // The font height comes from the wanted cap height: capHeight 16 gives about 22.0.
    auto font = fonts.fig (fonts.extraLight, capHeight / 0.727f);
    font.setExtraKerningFactor (0.28101f);

    // The line is the font's height, centred on the capitals.
    const float fontHeight = font.getHeight();
    drawWordmarkLine (g, font, juce::Colours::white, area.getCentreX(), top - (fontHeight - capHeight) / 2.0f,
                      fontHeight);
    return top + capHeight;
}

void drawPlaceholder (juce::Graphics& g, const juce::Font& font, const juce::String& text,
                      juce::Rectangle<float> r, float inset, juce::Colour colour)
{
    juce::GlyphArrangement probe;
    probe.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path outline;
    probe.createPath (outline);
    const auto ink = outline.getBounds();

    juce::GlyphArrangement glyphs;
    // The probe laid out at baseline 0 gives the ink's offsets from the baseline, so the baseline
    // is set where the ink's centre meets r's centre: r at y 10, height 40, with ink at -11,
    // height 11, puts it at 35.5.
    glyphs.addLineOfText (font, text, r.getX() + inset,
                          r.getY() + r.getHeight() / 2.0f - (ink.getY() + ink.getHeight() / 2.0f));
    g.setColour (colour);
    glyphs.draw (g);
}
} // namespace kestrelix::ui
