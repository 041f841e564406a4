/*
 * Paints level displays from caller-supplied values. drawBoardWell fills a rounded well, clips to
 * it, and draws a centre line, the mirrored envelope that drawEnvelope builds from envelopeAt, and
 * an optional playhead; it draws the border after the clip is lifted. drawMeterRow draws a
 * labelled pill track with a level fill and a hold marker.
 */
#include "common/ui/LevelPainters.h"

#include "common/ui/Palette.h"

#include <cmath>

namespace kestrelix::ui
{
namespace
{
    constexpr float wellCorner = 12.0f;
    constexpr float wellMargin = 8.0f;

    // Envelope height of point i: a 1-2-1 smoothing of the level and its
    // neighbours (each end repeats itself), shaped by a 0.65 power so quiet
    // passages still show.
    float envelopeAt (const float* levels, int count, int i)
    {
        // Neighbour indices are clamped, so at i = 0 the point stands in for its missing left
        // neighbour: levels 0.4, 0.8 give 0.1 + 0.2 + 0.2 = 0.5 at the start.
        const auto before = levels[juce::jmax (i - 1, 0)];
        const auto after = levels[juce::jmin (i + 1, count - 1)];
        const auto smoothed = 0.25f * before + 0.5f * levels[i] + 0.25f * after;
        if (! (smoothed >= 0.0f)) // below zero, or not a number
            return 0.0f;
        // Values above 1 are capped first, and the power lifts small ones: 0.1 becomes about 0.22.
        return std::pow (juce::jmin (1.0f, smoothed), 0.65f);
    }

    void drawEnvelope (juce::Graphics& g, juce::Rectangle<float> bounds, const float* levels, int count)
    {
        // This is half the height, less a pixel and the margin: a 60 px well gives 58 / 2 - 8 = 21
        // px on each side of the centre. The guard returns before any level is read.
        const auto amp = (bounds.getHeight() - 2.0f) / 2.0f - wellMargin;
        if (levels == nullptr || count < 2 || ! (amp > 0.0f))
            return;

        const auto x0 = bounds.getX() + wellMargin;
        const auto x1 = bounds.getRight() - wellMargin;
        const auto cy = bounds.getCentreY();
        // count - 1 gaps span the inner width, so the first and last points sit on the margins.
        const auto step = (x1 - x0) / static_cast<float> (count - 1);

        juce::Path fill, top, bottom;
        fill.preallocateSpace (3 * (2 * count + 2));
        top.preallocateSpace (3 * count);
        bottom.preallocateSpace (3 * count);
        // The fill starts at the left centre, runs out along the top edge and back along the
        // bottom, then closes.
        fill.startNewSubPath (x0, cy);

        for (int i = 0; i < count; ++i)
        {
            const auto x = x0 + static_cast<float> (i) * step;
            const auto e = envelopeAt (levels, count, i) * amp;
            fill.lineTo (x, cy - e);
            if (i == 0)
            {
                top.startNewSubPath (x, cy - e);
                bottom.startNewSubPath (x, cy + e);
            }
            else
            {
                top.lineTo (x, cy - e);
                bottom.lineTo (x, cy + e);
            }
        }
        for (int i = count - 1; i >= 0; --i)
            fill.lineTo (x0 + static_cast<float> (i) * step, cy + envelopeAt (levels, count, i) * amp);
        fill.closeSubPath();

        g.setColour (palette::waveFill);
        g.fillPath (fill);
        const juce::PathStrokeType stroke { 1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt };
        g.setColour (palette::waveStroke);
        g.strokePath (top, stroke);
        g.strokePath (bottom, stroke);
    }
} // namespace

void drawBoardWell (juce::Graphics& g, juce::Rectangle<float> bounds, const float* levels, int count, WellMode mode)
{
    g.setColour (palette::wellGround);
    g.fillRoundedRectangle (bounds, wellCorner);

    {
        juce::Graphics::ScopedSaveState clipped (g);
        juce::Path well;
        well.addRoundedRectangle (bounds, wellCorner);
        // Clipping to the rounded shape keeps the line, envelope and playhead inside the corners;
        // the saved state drops the clip before the border.
        g.reduceClipRegion (well);

        const auto cy = bounds.getCentreY();
        g.setColour (palette::wellCentre);
        g.drawLine (bounds.getX() + wellMargin, cy, bounds.getRight() - wellMargin, cy, 1.0f);

        drawEnvelope (g, bounds, levels, count);

        if (mode == WellMode::Active)
        {
            g.setColour (palette::playhead);
            // The bar is 1.5 px wide, centred on the x of the last envelope point.
            g.fillRect (juce::Rectangle<float> { bounds.getRight() - wellMargin - 0.75f, bounds.getY(), 1.5f,
                                                 bounds.getHeight() });
        }
    }

    g.setColour (palette::lineWell);
    // Inset by half a pixel so the 1 px stroke stays within bounds.
    g.drawRoundedRectangle (bounds.reduced (0.5f), wellCorner, 1.0f);
}

void drawMeterRow (juce::Graphics& g, const Fonts& fonts, juce::Rectangle<float> track, const juce::String& label,
                   float level, float hold)
{
    const auto x = track.getX();
    const auto y = track.getY();
    const auto w = track.getWidth();
    const auto h = track.getHeight();

    g.setColour (palette::inkLabel);
    g.setFont (fonts.fig (fonts.regular, 11.5f));
    g.drawText (label, juce::Rectangle<float> { x - 22.0f, y + h / 2.0f - 7.0f, 14.0f, 14.0f },
                juce::Justification::centredLeft, false);

    g.setColour (palette::progressTrk);
    g.fillRoundedRectangle (track, h / 2.0f);

    // A level that is not a number draws no fill.
    const auto filled = juce::jlimit (0.0f, 1.0f, level >= 0.0f ? level : 0.0f) * w;
    if (filled > 0.5f)
    {
        g.setColour (palette::blue);
        // The fill is never narrower than the track is tall, so its rounded ends stay whole: level
        // 0.02 on a 200 px track gives 4 px, widened to h.
        g.fillRoundedRectangle ({ x, y, juce::jmax (filled, h), h }, h / 2.0f);
    }

    // The marker is offset by (w - 2) * hold, so a hold of 1 puts the 2 px marker flush with the
    // right end; a hold that is not a number fails the test.
    if (hold > 0.01f)
    {
        g.setColour (palette::bluePress);
        g.fillRoundedRectangle ({ x + (w - 2.0f) * juce::jmin (1.0f, hold), y, 2.0f, h }, 1.0f);
    }
}
} // namespace kestrelix::ui
