// KestrelixEditor: the account chip (or sign-in pill) and the account picture.
#include "KestrelixEditor.h"

namespace kestrelix
{
namespace palette = ui::palette;
using juce::Justification;

void KestrelixEditor::drawAccountChip (juce::Graphics& g, Rect area)
{
    // The chip and the sign-in pill both end 20 px inside the area's right edge, in the 20 px row
    // at y 27.
    const float right = area.getX() + area.getWidth() - 20.0f;
    if (acctSignedIn())
    {
        // Only one of the two rectangles is laid out at a time. The other is emptied, so the mouse
        // handlers' hit tests against it find nothing.
        signInPillRect = {};
        chipRect = { right - 34.0f, 27.0f, 34.0f, 20.0f };
        const Rect picture (chipRect.getX(), 27.0f, 20.0f, 20.0f);
        const auto avatar = shownAvatar();
        // With no avatar text the board avatar shows the initial. With avatar text, drawAvatar
        // tries the cached picture first.
        if (avatar.isNotEmpty())
            drawAvatar (g, picture, shownName(), shownEmail(), avatar);
        else
            ui::drawBoardAvatar (g, fonts, picture, EditorRules::initialOf (shownName(), shownEmail()));
        ui::glyphChevron (g, { chipRect.getRight() - 10.0f, 31.0f, 12.0f, 12.0f },
                          hoverChip || accountPopOpen ? palette::inkRead : palette::glyphQuiet);
        return;
    }

    const auto font = fonts.fig (fonts.semiBold, 14.0f);
    // The pill is 15 px wider than its text on each side: text 50 wide gives an 80 px pill
    // starting at right - 80.
    const float w = EditorRules::textWidth (font, "sign in") + 30.0f;
    signInPillRect = { right - w, 27.0f, w, 20.0f };
    chipRect = {};
    ui::drawButton (g, fonts, signInPillRect, ui::ButtonKind::Secondary, hoverSignInPill, {}, palette::ink, 9.0f, false);
    g.setColour (palette::ink);
    g.setFont (font);
    g.drawText ("sign in", signInPillRect, Justification::centred, false);
}

void KestrelixEditor::drawAvatar (juce::Graphics& g, Rect r, const juce::String& name, const juce::String& email,
                                  const juce::String& avatar)
{
    // imageFor looks the picture up in avatarCache by the avatar text.
    const auto& picture = avatarCache.imageFor (avatar);
    if (picture.isValid())
    {
        ui::drawAvatarPicture (g, r, picture);
        return;
    }
    // With no valid picture, a blue disc with the initial stands in. The pop-up's 40 px picture
    // gets 16 pt and the chip's 20 px picture gets 13 pt.
    g.setColour (palette::blue);
    g.fillEllipse (r);
    g.setColour (palette::ink);
    g.setFont (fonts.fig (fonts.semiBold, r.getHeight() >= 36.0f ? 16.0f : 13.0f));
    g.drawText (EditorRules::initialOf (name, email), r, Justification::centred, false);
}
} // namespace kestrelix
