/*
 * Paints the small line icons. Each glyph centres a box of fixed size in the caller's bounds with
 * boxOrigin and builds a path from points relative to that box with addLine. It strokes the path
 * with rounded joints and caps, and its box size and stroke stay fixed whatever the bounds. The
 * sign-out icon instead builds its path in grid units and scales and moves it into place as a
 * whole.
 */
#include "common/ui/Glyphs.h"

#include <initializer_list>

namespace kestrelix::ui
{
namespace
{
    // Origin of a size x size box centred in the bounds.
    juce::Point<float> boxOrigin (juce::Rectangle<float> bounds, float size)
    {
        // Bounds 20 x 20 at (10, 10) with size 16 give (12, 12); bounds smaller than size put the
        // origin above and left of them, so the glyph spills over evenly.
        return { bounds.getX() + (bounds.getWidth() - size) / 2.0f, bounds.getY() + (bounds.getHeight() - size) / 2.0f };
    }

    // An open polyline through points given relative to the origin.
    void addLine (juce::Path& path, juce::Point<float> origin, std::initializer_list<juce::Point<float>> points)
    {
        bool first = true;
        for (auto p : points)
        {
            // Each call starts its own subpath, so several calls on one path stroke as separate
            // lines instead of joining one's last point to the next one's first.
            if (first)
                path.startNewSubPath (origin + p);
            else
                path.lineTo (origin + p);
            first = false;
        }
    }

    void stroke (juce::Graphics& g, const juce::Path& path, float thickness, juce::Colour colour)
    {
        g.setColour (colour);
        g.strokePath (path, { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded });
    }

    // A glyph made of one open line in a size x size box.
    void strokeOpenLine (juce::Graphics& g, juce::Rectangle<float> bounds, float size, float thickness, juce::Colour colour,
                         std::initializer_list<juce::Point<float>> points)
    {
        juce::Path path;
        addLine (path, boxOrigin (bounds, size), points);
        stroke (g, path, thickness, colour);
    }
} // namespace

void glyphPencil (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour)
{
    const auto o = boxOrigin (bounds, 14.0f);
    juce::Path path;
    addLine (path, o, { { 1.5f, 12.5f }, { 1.5f, 10.0f }, { 9.5f, 1.5f }, { 12.2f, 4.2f }, { 4.0f, 12.5f } });
    // Closing joins (4, 12.5) back to (1.5, 12.5), the flat bottom edge of the pencil.
    path.closeSubPath();
    stroke (g, path, 1.5f, colour);
}

void glyphCheck (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour)
{
    strokeOpenLine (g, bounds, 16.0f, 2.1f, colour, { { 1.5f, 9.0f }, { 5.8f, 13.0f }, { 14.5f, 3.0f } });
}

void glyphCopy (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour)
{
    const auto o = boxOrigin (bounds, 16.0f);
    juce::Path path;
    path.addRoundedRectangle (o.x + 4.0f, o.y + 4.0f, 11.0f, 11.0f, 2.0f);
    // The back sheet is only what the front square at (4, 4) leaves visible: out from its left
    // side to x 0, up, across, and down to its top at y 4.
    addLine (path, o, { { 4.0f, 10.5f }, { 0.0f, 10.5f }, { 0.0f, 0.0f }, { 10.5f, 0.0f }, { 10.5f, 4.0f } });
    stroke (g, path, 1.5f, colour);
}

void glyphShare (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour)
{
    const auto o = boxOrigin (bounds, 16.0f);
    juce::Path path;
    addLine (path, o, { { 8.0f, 1.0f }, { 8.0f, 10.0f } });
    addLine (path, o, { { 4.6f, 4.2f }, { 8.0f, 1.0f }, { 11.4f, 4.2f } });
    addLine (path, o, { { 2.0f, 8.5f }, { 2.0f, 14.5f }, { 14.0f, 14.5f }, { 14.0f, 8.5f } });
    stroke (g, path, 1.7f, colour);
}

void glyphChevron (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour)
{
    strokeOpenLine (g, bounds, 12.0f, 1.8f, colour, { { 1.5f, 4.0f }, { 6.0f, 8.5f }, { 10.5f, 4.0f } });
}

void glyphSignOut (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour)
{
    // Drawn on a 24-unit grid and scaled into the 17 px box; the stroke is
    // 1.7 grid units.
    constexpr float size = 17.0f;
    // 17 / 24 is about 0.708, so the 1.7-unit stroke comes out near 1.2 px.
    constexpr float scale = size / 24.0f;
    const auto o = boxOrigin (bounds, size);
    // Points stay in grid units; o is added only by the transform below, after scaling, so it
    // stays in pixels.
    const juce::Point<float> gridOrigin { 0.0f, 0.0f };

    juce::Path path;
    addLine (path, gridOrigin, { { 15.0f, 12.0f }, { 5.0f, 12.0f } });
    addLine (path, gridOrigin, { { 8.5f, 8.5f }, { 5.0f, 12.0f }, { 8.5f, 15.5f } });
    path.startNewSubPath (11.0f, 5.0f);
    path.lineTo (17.0f, 5.0f);
    path.quadraticTo (19.0f, 5.0f, 19.0f, 7.0f);
    path.lineTo (19.0f, 17.0f);
    path.quadraticTo (19.0f, 19.0f, 17.0f, 19.0f);
    path.lineTo (11.0f, 19.0f);
    // Scale first, then translate: grid point (19, 19) lands about 13.5 px right of and below o.
    path.applyTransform (juce::AffineTransform::scale (scale).translated (o.x, o.y));
    stroke (g, path, 1.7f * scale, colour);
}
} // namespace kestrelix::ui
