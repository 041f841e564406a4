/*
 * Computes the panel window's rectangle from a list of displays, either keeping a saved corner on
 * screen or following the pointer; currentDisplays supplies that list from JUCE.
 */
#include "WindowPlacement.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrelix
{
int WindowPlacement::displayFor (const std::vector<Display>& displays, juce::Point<int> point)
{
    int nearest = -1;
    double best = 0.0;
    for (size_t i = 0; i < displays.size(); ++i)
    {
        // The first display holding point wins at once; otherwise the squared centre distance
        // picks the nearest, and ties keep the earlier index.
        if (displays[i].total.contains (point))
            return (int) i;
        const auto distance = (double) displays[i].total.getCentre().getDistanceSquaredFrom (point);
        if (nearest < 0 || distance < best)
        {
            nearest = (int) i;
            best = distance;
        }
    }
    return nearest;
}

juce::Rectangle<int> WindowPlacement::place (const std::vector<Display>& displays,
                                             std::optional<juce::Point<int>> saved, juce::Point<float> pointer,
                                             int height)
{
    if (saved.has_value())
    {
        const auto index = displayFor (displays, { saved->x + halfWidth, saved->y + topOffset });
        if (index >= 0)
        {
            const auto ua = displays[(size_t) index].user;
            const int minX = ua.getX() + margin;
            // jmax keeps each range non-empty, so a user area narrower than the window pins the
            // window to the left margin. Example: a user area from 0 to 1920 with saved x 1800
            // gives maxX 1526 and x 1526.
            const int maxX = juce::jmax (minX, ua.getRight() - rightAllowance);
            const int minY = ua.getY() + margin;
            const int maxY = juce::jmax (minY, ua.getBottom() - height - margin);
            return { juce::jlimit (minX, maxX, saved->x), juce::jlimit (minY, maxY, saved->y), width, height };
        }
    }

    const int mx = (int) pointer.x, my = (int) pointer.y; // truncated toward zero
    int x = mx - halfWidth;
    int y = topOffset;
    const auto index = displayFor (displays, { mx, my });
    // Without displays, the pointer's x is used unclamped and y is just topOffset.
    if (index >= 0)
    {
        const auto ua = displays[(size_t) index].user;
        if (x < ua.getX() + margin)
            x = ua.getX() + margin;
        else if (x > ua.getRight() - rightAllowance)
            x = ua.getRight() - rightAllowance;
        // The window's top follows the chosen display's user area, not the pointer's y.
        y = ua.getY() + topOffset;
    }
    return { x, y, width, height };
}

std::vector<WindowPlacement::Display> WindowPlacement::currentDisplays()
{
    std::vector<Display> result;
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        result.push_back ({ display.totalArea, display.userArea });
    return result;
}
} // namespace kestrelix
