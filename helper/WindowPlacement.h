#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

namespace kestrelix
{
// Where the panel window opens, as a pure rule over the displays, so it can be
// checked without a screen.
struct WindowPlacement
{
    struct Display
    {
        juce::Rectangle<int> total; // the whole display
        juce::Rectangle<int> user;  // less panels and docks
    };

    static constexpr int width = 388;
    static constexpr int margin = 6;
    static constexpr int halfWidth = 194;
    static constexpr int topOffset = 8;
    static constexpr int rightAllowance = 394; // width plus margin

    // The display whose total area holds point, else the one whose centre is
    // nearest to it; -1 only without displays.
    static int displayFor (const std::vector<Display>& displays, juce::Point<int> point);

    // A saved top-left corner, kept fully on the display that holds (or lies
    // nearest to) its top-centre point; without one, centred under the
    // pointer's x just below the top of the user area.
    static juce::Rectangle<int> place (const std::vector<Display>& displays, std::optional<juce::Point<int>> saved,
                                       juce::Point<float> pointer, int height);

    // The displays JUCE reports, in logical coordinates (message thread).
    static std::vector<Display> currentDisplays();
};
} // namespace kestrelix
