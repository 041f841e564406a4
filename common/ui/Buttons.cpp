/*
 * Paints the rounded buttons. drawBody fills the body for a kind and hover state, with an optional
 * blue glow under Primary. drawButton puts a lower-cased label over that body. drawBoardButton
 * sizes its rectangle with boardButtonWidth and has drawButton paint only the body (its label is
 * empty). It then draws its own bold label in the caller's colour for every kind.
 */
#include "common/ui/Buttons.h"

#include "common/ui/Palette.h"

namespace kestrelix::ui
{
namespace
{
    constexpr float boardCorner = 12.0f;
    constexpr float boardLabelHeight = 15.0f;
    constexpr float boardPadding = 22.0f;

    void drawBody (juce::Graphics& g, juce::Rectangle<float> bounds, ButtonKind kind, bool hover,
                   float cornerRadius, bool glow)
    {
        switch (kind)
        {
            case ButtonKind::Primary:
                if (glow)
                {
                    juce::Path body;
                    body.addRoundedRectangle (bounds, cornerRadius);
                    // The shadow is drawn before the fill, so the body covers it and only the blur
                    // outside, shifted 7 px down, shows.
                    juce::DropShadow (palette::blue.withAlpha (0.34f), 16, { 0, 7 }).drawForPath (g, body);
                }
                g.setColour (hover ? palette::blueHover : palette::blue);
                g.fillRoundedRectangle (bounds, cornerRadius);
                return;

            case ButtonKind::Danger:
                g.setColour (hover ? palette::coralPress : palette::coral);
                g.fillRoundedRectangle (bounds, cornerRadius);
                return;

            case ButtonKind::Secondary:
            default:
                // Values outside the enumeration (a stored int) take this body too.
                g.setColour (hover ? palette::cardAlt : palette::card);
                g.fillRoundedRectangle (bounds, cornerRadius);
                g.setColour (hover ? palette::lineHover : palette::line);
                // Inset by half the 1.5 px stroke so the outline stays inside bounds instead of
                // being clipped at the edges.
                g.drawRoundedRectangle (bounds.reduced (0.75f), cornerRadius, 1.5f);
                return;
        }
    }
} // namespace

void drawButton (juce::Graphics& g, const Fonts& fonts, juce::Rectangle<float> bounds, ButtonKind kind,
                 bool hover, const juce::String& label, juce::Colour textColour, float cornerRadius, bool glow)
{
    drawBody (g, bounds, kind, hover, cornerRadius, glow);
    if (label.isEmpty())
        return;
    // Primary and Danger labels use ink whatever colour the caller passed.
    g.setColour (kind == ButtonKind::Secondary ? textColour : palette::ink);
    g.setFont (fonts.fig (fonts.semiBold, 14.5f));
    g.drawText (label.toLowerCase(), bounds, juce::Justification::centred, false);
}

juce::Rectangle<float> drawBoardButton (juce::Graphics& g, const Fonts& fonts, float x, float y,
                                        const juce::String& label, ButtonKind kind, bool hover, bool glow,
                                        juce::Colour textColour)
{
    const juce::Rectangle<float> bounds { x, y, boardButtonWidth (fonts, label), boardButtonHeight };
    // The empty label makes drawButton return after the body, so the label is not drawn twice.
    drawButton (g, fonts, bounds, kind, hover, {}, textColour, boardCorner, glow);
    g.setColour (textColour);
    g.setFont (fonts.fig (fonts.bold, boardLabelHeight));
    g.drawText (label.toLowerCase(), bounds, juce::Justification::centred, false);
    return bounds;
}

float boardButtonWidth (const Fonts& fonts, const juce::String& label)
{
    // Measured with the font's own layout, not a fixed table: JUCE 7 and 8
    // lay text out to different widths, and the button must fit what is drawn.
    juce::GlyphArrangement line;
    line.addLineOfText (fonts.fig (fonts.bold, boardLabelHeight), label, 0.0f, 0.0f);
    // The box counts every glyph, trailing spaces included; a label measuring 60 px gives a 104 px
    // button.
    return line.getBoundingBox (0, -1, true).getWidth() + 2.0f * boardPadding;
}
} // namespace kestrelix::ui
