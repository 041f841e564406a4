/*
 * Checks where the helper window goes. WindowPlacement::place takes the displays (each a full area
 * and a user area), an optional saved top-left, the pointer and a height. It returns a 388-wide
 * rectangle kept 6 pixels inside the user area of the display containing or nearest the saved
 * point. Without a saved position, or with no displays at all, it centres the window under the
 * pointer instead. displayFor picks the display containing a point, else the nearest one, else -1.
 */
#include "helper/WindowPlacement.h"

#include <gtest/gtest.h>

using kestrelix::WindowPlacement;
using Display = WindowPlacement::Display;
using R = juce::Rectangle<int>;

namespace
{
// 1920x1080 with a 32-pixel top bar; a second 1280x1024 screen to its right.
const Display mainScreen { { 0, 0, 1920, 1080 }, { 0, 32, 1920, 1048 } };
const Display rightScreen { { 1920, 0, 1280, 1024 }, { 1920, 0, 1280, 984 } };
// This screen is only 2 pixels wider than the window, so both side margins cannot hold; the table
// shows the left one wins.
const Display narrowScreen { { 0, 0, 390, 800 }, { 0, 0, 390, 800 } };

struct Row
{
    const char* what;
    std::vector<Display> displays;
    std::optional<juce::Point<int>> saved;
    juce::Point<float> pointer;
    int height;
    R expected;
};

TEST (WindowPlacement, SavedAndPointerPositions)
{
    // Half the width is 194, so pointer x 960.7 gives 960 - 194 = 766, with the fraction dropped.
    // The right-edge clamp is 1920 - 388 - 6 = 1526, and a window too low moves up to 32 + 1048 -
    // 456 - 6 = 618. Pointer placement puts the top 8 below the user area's top: 40 on the main
    // screen, and 8 on the second screen or with no display.
    const Row rows[] = {
        { "saved position that fits stays", { mainScreen }, juce::Point<int> (500, 300), {}, 456, { 500, 300, 388, 456 } },
        { "far off to the left: nearest display, left margin", { mainScreen }, juce::Point<int> (-5000, 300), {}, 456, { 6, 300, 388, 456 } },
        { "beyond the right edge: right edge 6 inside", { mainScreen }, juce::Point<int> (1800, 300), {}, 456, { 1920 - 394, 300, 388, 456 } },
        { "too low: bottom 6 inside the user area", { mainScreen }, juce::Point<int> (500, 900), {}, 456, { 500, 32 + 1048 - 456 - 6, 388, 456 } },
        { "above the top bar: below it", { mainScreen }, juce::Point<int> (500, 10), {}, 456, { 500, 38, 388, 456 } },
        { "narrow user area: left margin", { narrowScreen }, juce::Point<int> (200, 100), {}, 388, { 6, 100, 388, 388 } },
        { "saved on the second screen stays there", { mainScreen, rightScreen }, juce::Point<int> (2500, 100), {}, 656, { 2500, 100, 388, 656 } },
        { "no saved position: centred under the pointer", { mainScreen }, std::nullopt, { 960.7f, 500.0f }, 656, { 960 - 194, 40, 388, 656 } },
        { "pointer at the far left", { mainScreen }, std::nullopt, { 3.0f, 5.0f }, 656, { 6, 40, 388, 656 } },
        { "pointer at the far right", { mainScreen }, std::nullopt, { 1919.0f, 5.0f }, 656, { 1920 - 394, 40, 388, 656 } },
        { "pointer on the second screen", { mainScreen, rightScreen }, std::nullopt, { 2500.0f, 300.0f }, 388, { 2500 - 194, 8, 388, 388 } },
        { "no display at all", {}, std::nullopt, { 100.0f, 100.0f }, 388, { 100 - 194, 8, 388, 388 } },
        { "no display and a saved position: the pointer rule", {}, juce::Point<int> (500, 500), { 300.0f, 0.0f }, 388, { 106, 8, 388, 388 } },
    };

    for (const auto& row : rows)
        EXPECT_EQ (WindowPlacement::place (row.displays, row.saved, row.pointer, row.height), row.expected) << row.what;
}

// A point outside every display goes to the nearer one, so x 9000 picks the second screen and x
// -9000 the first. With no displays the answer is -1.
TEST (WindowPlacement, DisplayLookupPrefersContainingThenNearest)
{
    const std::vector<Display> both { mainScreen, rightScreen };
    EXPECT_EQ (WindowPlacement::displayFor (both, { 100, 100 }), 0);
    EXPECT_EQ (WindowPlacement::displayFor (both, { 2000, 100 }), 1);
    EXPECT_EQ (WindowPlacement::displayFor (both, { 9000, 500 }), 1);
    EXPECT_EQ (WindowPlacement::displayFor (both, { -9000, 500 }), 0);
    EXPECT_EQ (WindowPlacement::displayFor ({}, { 0, 0 }), -1);
}
} // namespace
