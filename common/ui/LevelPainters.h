#pragma once

#include "common/ui/Fonts.h"

namespace kestrelix::ui
{
enum class WellMode : int
{
    Resting = 0, // no playhead
    Active = 1   // playhead at the right end
};

// The rounded level well: ground, centre line, the levels as a smoothed,
// mirrored envelope (when levels is not null and count >= 2), the playhead in
// Active mode, and the border.
void drawBoardWell (juce::Graphics& g, juce::Rectangle<float> bounds, const float* levels, int count,
                    WellMode mode);

// A channel label 22 px left of the track, the track, the level (clamped to
// 0..1) and a hold marker.
void drawMeterRow (juce::Graphics& g, const Fonts& fonts, juce::Rectangle<float> track,
                   const juce::String& label, float level, float hold);
} // namespace kestrelix::ui
