#pragma once

#include "common/ui/Palette.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

namespace kestrelix::ui::test
{
// An opaque image on the page colour, so every expected colour is the
// palette colour laid over the page.
struct Canvas
{
    Canvas (int width, int height) : image (juce::Image::ARGB, width, height, true), g (image)
    {
        g.fillAll (palette::page);
    }

    juce::Colour at (int x, int y) const { return image.getPixelAt (x, y); }

    static juce::Colour over (juce::Colour colour) { return palette::page.overlaidWith (colour); }

    // True when the pixel is the colour laid over the page, within a few
    // steps per channel (edge smoothing, rounding).
    ::testing::AssertionResult is (int x, int y, juce::Colour colour, int tolerance = 2) const
    {
        const auto expected = over (colour);
        const auto actual = at (x, y);
        const auto close = [tolerance] (int a, int b)
        { return std::abs (a - b) <= tolerance; };
        if (close (actual.getRed(), expected.getRed()) && close (actual.getGreen(), expected.getGreen())
            && close (actual.getBlue(), expected.getBlue()))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is #"
                                             << actual.toDisplayString (false) << ", expected #"
                                             << expected.toDisplayString (false);
    }

    // Some ink: the pixel is clearly brighter than the page.
    bool inked (int x, int y, float threshold = 0.3f) const
    {
        return at (x, y).getPerceivedBrightness() > palette::page.getPerceivedBrightness() + threshold;
    }

    // Pixels in the area whose colour is within tolerance of the colour.
    int count (juce::Rectangle<int> area, juce::Colour colour, int tolerance = 40) const
    {
        int found = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = at (x, y);
                if (std::abs (c.getRed() - colour.getRed()) + std::abs (c.getGreen() - colour.getGreen())
                        + std::abs (c.getBlue() - colour.getBlue())
                    <= tolerance)
                    ++found;
            }
        return found;
    }

    // The bounds of every pixel that differs from the page.
    juce::Rectangle<int> inkBounds (juce::Rectangle<int> area) const
    {
        juce::Rectangle<int> bounds;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (at (x, y) != palette::page)
                    bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                              : bounds.getUnion ({ x, y, 1, 1 });
        return bounds;
    }

    juce::Image image;
    juce::Graphics g;
};
} // namespace kestrelix::ui::test
