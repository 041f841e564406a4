// The account pop-up and the download confirmation, drawn over idle and staging.
#include "HelperPanel.h"

namespace kestrelix
{
using namespace ui;

namespace
{
    using Rect = juce::Rectangle<float>;

    // Draws four outlined rounded squares in a two-by-two grid at fixed offsets inside the
    // 17-pixel icon box used by the pop-up rows.
    void gridIcon (juce::Graphics& g, Rect ib)
    {
        constexpr float side = 4.958333f, corner = 1.133333f, lineW = 1.204167f;
        for (const auto& at : { juce::Point<float> (2.833333f, 2.833333f), juce::Point<float> (9.208333f, 2.833333f),
                                juce::Point<float> (2.833333f, 9.208333f), juce::Point<float> (9.208333f, 9.208333f) })
            g.drawRoundedRectangle (ib.getX() + at.x, ib.getY() + at.y, side, side, corner, lineW);
    }
} // namespace

// The account pop-up is drawn only outside the introduction and settings, and only when the user
// is signed in or snapFace is set.
bool HelperPanel::screenTakesPopUp() const
{
    return introBeat == 0 && ! settingsOpen && (signedIn() || snapFace);
}

// The download confirmation additionally needs a staged file (or snapFace) and no ready link,
// which is the staging state.
bool HelperPanel::screenTakesConfirmation() const
{
    return screenTakesPopUp() && (stagedFile.existsAsFile() || snapFace) && ! ready;
}

// Clears the open flag of any layer the current screen would not draw, so hover and clicks never
// act on an invisible layer. Hover updates, presses and clicks all call this first.
void HelperPanel::closeUndrawnLayers()
{
    if (! screenTakesPopUp())
        accountPopOpen = false;
    if (! screenTakesConfirmation())
        dlConfirmOpen = false;
}

void HelperPanel::openDownloadConfirmation()
{
    // The target is the opposite of the current setting, so one dialog handles both enabling and
    // disabling. allowDownload itself changes only when confirm is clicked.
    dlConfirmTarget = ! allowDownload;
    dlConfirmOpen = true;
    // The fields it dims give up the keyboard, so typing cannot change them
    // unseen (painting also makes them read-only while it is up).
    for (auto* editor : { titleEditor.get(), messageEditor.get(), pinEditor.get() })
    {
        editor->setReadOnly (true);
        if (editor->hasKeyboardFocus (true))
            editor->giveAwayKeyboardFocus();
    }
    repaint();
}

void HelperPanel::paintPop (juce::Graphics& g, Rect)
{
    // The pop-up is right-aligned to the chip, 8 pixels below it. Its rows start at 79, 117 and
    // 155 and are 38 tall, so the last ends at 193, leaving 8 pixels inside the 201-pixel height.
    const Rect pop (chipRect.getRight() - 280.0f, chipRect.getBottom() + 8.0f, 280.0f, 201.0f);
    juce::Path body;
    body.addRoundedRectangle (pop, 14.0f);
    juce::DropShadow (palette::popShadow, 22, { 0, 12 }).drawForPath (g, body);
    g.setColour (palette::card);
    g.fillRoundedRectangle (pop, 14.0f);
    g.setColour (palette::popBorder);
    // The border is inset by half its line width so the stroke stays inside the card.
    g.drawRoundedRectangle ({ pop.getX() + 0.25f, pop.getY() + 0.25f, 279.5f, 200.5f }, 14.0f, 0.5f);

    paintAvatar (g, { pop.getX() + 17.0f, pop.getY() + 18.0f, 40.0f, 40.0f }, client.getDisplayName(),
                 client.getEmail(), client.getAvatar());
    g.setColour (palette::ink);
    g.setFont (fonts.fig (fonts.semiBold, 14.0f));
    // Falls back to a fixed label when there is no display name.
    g.drawText (client.getDisplayName().isNotEmpty() ? client.getDisplayName() : juce::String ("your account"),
                Rect (pop.getX() + 69.0f, pop.getY() + 20.0f, 194.0f, 18.0f), juce::Justification::centredLeft, true);
    g.setColour (palette::ink55);
    g.setFont (fonts.fig (fonts.regular, 12.5f));
    g.drawText (client.getEmail(), Rect (pop.getX() + 69.0f, pop.getY() + 39.0f, 194.0f, 16.0f),
                juce::Justification::centredLeft, true);
    g.setColour (palette::popDiv);
    g.fillRect (Rect (pop.getX() + 12.0f, pop.getY() + 72.0f, 256.0f, 1.0f));

    auto row = [&] (Rect r, const juce::String& label, bool hover, bool signOutIcon)
    {
        if (hover)
        {
            g.setColour (palette::popHover);
            g.fillRoundedRectangle (r, 9.0f);
        }
        const Rect ib (r.getX() + 9.0f, r.getCentreY() - 8.5f, 17.0f, 17.0f);
        g.setColour (palette::ink55);
        if (signOutIcon)
            glyphSignOut (g, ib, palette::ink55);
        else
            gridIcon (g, ib);
        g.setColour (palette::ink);
        g.setFont (fonts.fig (fonts.regular, 13.0f));
        g.drawText (label, Rect (r.getX() + 37.0f, r.getY(), juce::jmax (r.getWidth() - 37.0f, 0.0f), r.getHeight()),
                    juce::Justification::centredLeft, false);
    };
    // Row rects are assigned here during paint, and hit testing reads them. They are only
    // meaningful after the pop-up has been painted while open.
    popStudioRect = { pop.getX() + 8.0f, pop.getY() + 79.0f, 264.0f, 38.0f };
    popSettingsRect = { pop.getX() + 8.0f, pop.getY() + 117.0f, 264.0f, 38.0f };
    popSignOutRect = { pop.getX() + 8.0f, pop.getY() + 155.0f, 264.0f, 38.0f };
    row (popStudioRect, "open studio", popStudioHover, false);
    row (popSettingsRect, "settings", popSettingsHover, false);
    row (popSignOutRect, "sign out", popSignOutHover, true);
}

void HelperPanel::paintDlConfirm (juce::Graphics& g, Rect card)
{
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.fillRect (card);
    // The box is 300 wide, or narrower to keep 20-pixel margins: a 280-wide card gives a 240-wide
    // box.
    const float bw = juce::jmin (card.getWidth() - 40.0f, 300.0f);
    // Stored so handleClick can tell a click inside the box from one outside it.
    dlBoxRect = { card.getCentreX() - bw / 2.0f, card.getCentreY() - 86.0f, bw, 172.0f };
    const auto box = dlBoxRect;
    g.setColour (palette::card);
    g.fillRoundedRectangle (box, 14.0f);
    g.setColour (palette::line);
    g.drawRoundedRectangle ({ box.getX() + 0.75f, box.getY() + 0.75f, bw - 1.5f, 170.5f }, 14.0f, 1.5f);

    const float ix = box.getX() + 18.0f, iw = bw - 36.0f;
    g.setColour (palette::ink);
    g.setFont (fonts.fig (fonts.semiBold, 14.5f));
    g.drawText (dlConfirmTarget ? "allow downloads?" : "turn off downloads?", Rect (ix, box.getY() + 18.0f, iw, 22.0f),
                juce::Justification::centredLeft, false);
    g.setColour (palette::ink2);
    g.setFont (fonts.fig (fonts.regular, 12.5f));
    g.drawFittedText (dlConfirmTarget ? "are you sure? everyone with this link will be able to download the file."
                                      : "recipients with this link will no longer be able to download the file.",
                      (int) ix, (int) box.getY() + 46, (int) iw, 46, juce::Justification::topLeft, 3);

    // The two buttons split the inner width around a 10-pixel gap: a box width of 300 gives iw 264
    // and buttons 127 wide.
    const float half = (iw - 10.0f) / 2.0f;
    dlCancelRect = { ix, box.getY() + 120.0f, half, 40.0f };
    dlConfirmRect = { ix + half + 10.0f, box.getY() + 120.0f, half, 40.0f };
    drawButton (g, fonts, dlCancelRect, ButtonKind::Secondary, dlCancelHover, "cancel", palette::ink, 14.0f, false);
    // The primary button is drawn without a label, and its white text is drawn over it afterwards.
    drawButton (g, fonts, dlConfirmRect, ButtonKind::Primary, dlConfirmHover, {}, palette::ink, 14.0f, true);
    g.setColour (juce::Colours::white);
    g.setFont (fonts.fig (fonts.semiBold, 14.5f));
    g.drawText (dlConfirmTarget ? "allow downloads" : "turn off downloads", dlConfirmRect,
                juce::Justification::centred, false);
}
} // namespace kestrelix
