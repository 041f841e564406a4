#pragma once

#include "common/ui/Fonts.h"

namespace kestrelix::ui
{
// The avatar circle with an initial: the bounds as an ellipse in
// avatarGround, the text (callers pass an initial) centred in avatarInk.
void drawBoardAvatar (juce::Graphics& g, const Fonts& fonts, juce::Rectangle<float> bounds,
                      const juce::String& text);

// Draws a decoded account picture clipped to the ellipse of the bounds,
// scaled to cover them and centred.
void drawAvatarPicture (juce::Graphics& g, juce::Rectangle<float> bounds, const juce::Image& picture);

// The account picture decoded from the service's avatar text (a "data:" URL
// with Base64 content), kept for as long as the text stays the same. The
// text comes from the network: text over maxTextLength, a picture wider or
// taller than maxSide, bad Base64 or bytes no image decoder reads give a null
// image, so the caller draws the initial. Each text is decoded at most once,
// failures included. Message thread only.
class AvatarCache
{
public:
    static constexpr int maxTextLength = 512 * 1024;
    static constexpr int maxSide = 1024;

    // The picture for this avatar text; decodes only when the text differs
    // from the last one asked for.
    const juce::Image& imageFor (const juce::String& avatarText);

    // How many texts have been decoded so far (for the once-per-text rule).
    int decodeCount() const noexcept { return decodes; }

    // One decode without the cache.
    static juce::Image decode (const juce::String& avatarText);

private:
    juce::String source;
    juce::Image image;
    int decodes = 0;
};
} // namespace kestrelix::ui
