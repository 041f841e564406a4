#include "common/ui/Avatar.h"

#include "common/ui/Palette.h"
#include "common/ui/PictureDecoder.h"

namespace kestrelix::ui
{
void drawBoardAvatar (juce::Graphics& g, const Fonts& fonts, juce::Rectangle<float> bounds, const juce::String& text)
{
    g.setColour (palette::avatarGround);
    g.fillEllipse (bounds);
    if (text.isEmpty())
        return;
    g.setColour (palette::avatarInk);
    g.setFont (fonts.fig (fonts.semiBold, 9.0f));
    g.drawText (text, bounds, juce::Justification::centred, false);
}

void drawAvatarPicture (juce::Graphics& g, juce::Rectangle<float> bounds, const juce::Image& picture)
{
    if (! picture.isValid())
        return;
    juce::Graphics::ScopedSaveState clipped (g);
    juce::Path circle;
    circle.addEllipse (bounds);
    g.reduceClipRegion (circle);
    g.drawImage (picture, bounds, juce::RectanglePlacement::fillDestination);
}

const juce::Image& AvatarCache::imageFor (const juce::String& avatarText)
{
    // A text that failed stays failed until it changes: a broken picture
    // from the service must not be decoded again on every repaint.
    if (avatarText != source)
    {
        source = avatarText;
        image = decode (avatarText);
        ++decodes;
    }
    return image;
}

juce::Image AvatarCache::decode (const juce::String& avatarText)
{
    // The text comes from the service: bound it before anything is copied
    // or decoded, and bound the picture before the decoder allocates it.
    if (avatarText.getNumBytesAsUTF8() > static_cast<size_t> (maxTextLength) || ! avatarText.startsWith ("data:"))
        return {};
    const auto comma = avatarText.indexOfChar (',');
    if (comma <= 0)
        return {};

    juce::MemoryOutputStream bytes (256);
    if (! juce::Base64::convertFromBase64 (bytes, avatarText.substring (comma + 1)))
        return {};

    return decodePicture (static_cast<const uint8_t*> (bytes.getData()), bytes.getDataSize(), maxSide);
}
} // namespace kestrelix::ui
