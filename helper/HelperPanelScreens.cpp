// The introduction, signed-out, idle and settings screens.
#include "ExpiryChoices.h"
#include "HelperPanel.h"
#include "PanelDrawing.h"

namespace kestrelix
{
using namespace ui;

namespace
{
    using Rect = juce::Rectangle<float>;

    // Single centred line, with no ellipsis when the text is too long.
    void centredText (juce::Graphics& g, const juce::String& text, Rect r)
    {
        g.drawText (text, r, juce::Justification::centred, false);
    }

    // Up to three lines. Coordinates are truncated to whole pixels.
    void fitted (juce::Graphics& g, const juce::String& text, float x, float y, float w, int h, juce::Justification j)
    {
        g.drawFittedText (text, (int) x, (int) y, (int) w, h, j, 3);
    }
} // namespace

// Integer division by 1048576 rounds down to whole megabytes: 524288000 bytes shows as 500, and a
// limit below one megabyte shows as 0.
juce::String HelperPanel::sizeLine() const
{
    return "wav, aiff, flac or mp3 - up to " + juce::String (client.getMaxFileBytes() / 1048576) + " mb";
}

// Resets the rects of the other screens and of both beats first, so only the controls drawn for
// the current beat can be hovered or clicked. For example, introNextRect stays empty on the second
// beat.
void HelperPanel::paintIntro (juce::Graphics& g, Rect card, float x, float w)
{
    for (auto* r : { &expiryRect, &statusRect, &getLinkRect, &sendAnotherRect, &studioLinkRect, &signInRect, &dropRect,
                     &introNextRect, &introSetUpRect, &introLaterRect })
        *r = {};
    g.setColour (palette::ink);

    if (introBeat == 1)
    {
        g.setFont (fonts.fig (fonts.bold, 19.0f));
        centredText (g, "drop a track here,", { x, card.getY() + 62.0f, w, 24.0f });
        centredText (g, "get a private link", { x, card.getY() + 88.0f, w, 24.0f });
        drawDropZone (g, { x, card.getY() + 130.0f, w, 190.0f }, false);
        // Next sits 16 pixels below the drop zone, read from dropRect, which drawDropZone has just
        // set. That puts its top at the card top plus 336.
        introNextRect = { x, dropRect.getBottom() + 16.0f, w, 40.0f };
        g.setColour (introNextHover ? palette::ink : palette::ink3);
        g.setFont (fonts.fig (fonts.semiBold, 14.5f));
        centredText (g, "next", introNextRect);
        return;
    }

    g.setFont (fonts.fig (fonts.bold, 19.0f));
    centredText (g, "or never open this at all", { x, card.getY() + 74.0f, w, 24.0f });
    g.setColour (palette::ink2);
    g.setFont (fonts.fig (fonts.regular, 14.5f));
    fitted (g, "bounce from your DAW into a folder, it sends itself and files the finished ones.", x,
            card.getY() + 110.0f, w, 62, juce::Justification::centredTop);

    introSetUpRect = { x, card.getY() + 196.0f, w, 46.0f };
    drawButton (g, fonts, introSetUpRect, ButtonKind::Primary, introSetUpHover, {}, palette::ink, 12.0f, true);
    g.setColour (juce::Colours::white);
    g.setFont (fonts.fig (fonts.semiBold, 14.5f));
    centredText (g, "set up bounce folder", introSetUpRect);

    // Maybe later sits 10 pixels below the set-up button, at the card top plus 252.
    introLaterRect = { x, introSetUpRect.getY() + 46.0f + 10.0f, w, 40.0f };
    g.setColour (introLaterHover ? palette::ink : palette::ink3);
    centredText (g, "maybe later", introLaterRect);

    g.setColour (palette::ink4);
    g.setFont (fonts.fig (fonts.regular, 12.5f));
    centredText (g, "you can set this up any time in settings.", { x, introLaterRect.getBottom() + 6.0f, w, 16.0f });
}

// Records r as dropRect, so hit tests and the cursor follow wherever the zone was last drawn.
// dragHover switches both fill and edge to blue. The large variant adds a heading and moves the
// size line down from 86 to 100.
void HelperPanel::drawDropZone (juce::Graphics& g, Rect r, bool large)
{
    dropRect = r;
    g.setColour (dragHover ? palette::blueEdge : palette::cardAlt);
    g.fillRoundedRectangle (r, 14.0f);
    g.setColour (dragHover ? palette::blue : palette::line);
    g.drawRoundedRectangle ({ r.getX() + 0.75f, r.getY() + 0.75f, r.getWidth() - 1.5f, r.getHeight() - 1.5f }, 14.0f,
                            1.5f);
    if (large)
    {
        g.setColour (palette::ink);
        g.setFont (fonts.fig (fonts.semiBold, 14.5f));
        centredText (g, "drop your track here", { r.getX(), r.getY() + 74.0f, r.getWidth(), 22.0f });
    }
    g.setColour (palette::ink4);
    g.setFont (fonts.fig (fonts.regular, 12.5f));
    centredText (g, sizeLine(), { r.getX(), r.getY() + (large ? 100.0f : 86.0f), r.getWidth(), 18.0f });
}

void HelperPanel::paintSignedOut (juce::Graphics& g, Rect card, float x, float w)
{
    // While the client is busy, the sign-in button is drawn disabled and without hover, and its
    // label changes. handleOtherClick does not start a sign-in then.
    const bool busy = ! clientIdle();
    g.setColour (palette::ink);
    g.setFont (fonts.fig (fonts.bold, 19.0f));
    centredText (g, "Sign in to Tessane", { x, card.getY() + 132.0f, w, 26.0f });
    g.setColour (palette::ink3);
    g.setFont (fonts.fig (fonts.regular, 14.5f));
    centredText (g, "Your listen links land in your Quillon account.", { x, card.getY() + 164.0f, w, 20.0f });

    signInRect = { card.getCentreX() - 110.0f, card.getY() + 214.0f, 220.0f, 48.0f };
    drawButton (g, fonts, signInRect, ButtonKind::Primary, signInHover && ! busy, {}, palette::ink, 14.0f, ! busy);
    g.setColour (juce::Colours::white.withAlpha (busy ? 0.85f : 1.0f));
    g.setFont (fonts.fig (fonts.semiBold, 14.5f));
    centredText (g, busy ? "signing in - check your browser" : "sign in", signInRect);

    // The studio link shares the sign-in button's left edge and sits 56 pixels above the card
    // bottom.
    studioLinkRect = { signInRect.getX(), card.getBottom() - 56.0f, 220.0f, 20.0f };
    g.setColour (studioLinkHover ? palette::bluePress : palette::blue);
    g.setFont (fonts.fig (fonts.semiBold, 14.0f));
    centredText (g, "just here to listen? open the studio", studioLinkRect);

    // Resets the idle and staging control rects so they cannot be hit on this screen.
    for (auto* r : { &expiryRect, &dropRect, &statusRect, &getLinkRect, &sendAnotherRect, &shareRect, &waveRect,
                     &playRect })
        *r = {};
}

void HelperPanel::paintIdle (juce::Graphics& g, Rect card, float x, float w)
{
    // The idle screen draws no buttons, so their rects are reset. The drop zone rect comes from
    // drawDropZone.
    for (auto* r : { &expiryRect, &statusRect, &getLinkRect, &sendAnotherRect, &studioLinkRect, &signInRect })
        *r = {};
    drawDropZone (g, { x, card.getY() + 66.0f, w, 190.0f }, true);
    // A non-empty statusLine is shown in coral just below the drop zone.
    if (statusLine.isNotEmpty())
    {
        g.setColour (palette::coral);
        g.setFont (fonts.fig (fonts.regular, 12.5f));
        centredText (g, statusLine, { x, dropRect.getBottom() + 12.0f, w, 16.0f });
    }
}

//==============================================================================
void HelperPanel::paintSettings (juce::Graphics& g, Rect card, float x, float w)
{
    auto section = [&] (const juce::String& text, float y)
    {
        g.setColour (palette::ink4);
        g.setFont (fonts.fig (fonts.medium, 11.0f));
        g.drawText (text, Rect (x, y, w, 14.0f), juce::Justification::centredLeft, false);
    };
    const float y0 = card.getY() + 64.0f;
    section ("BOUNCE FOLDER", y0);
    const float y = y0 + 20.0f;

    // With a folder set, the defaults section starts 22 pixels below the folder buttons. With y0
    // at the card top plus 64, the buttons sit at plus 152, so y2 is plus 210.
    if (folderPath.isNotEmpty())
    {
        paintSettingsFolder (g, x, y, w);
        const float y2 = changeFolderRect.getY() + 36.0f + 22.0f;
        section ("WHAT A BOUNCE SENDS AS", y2);
        paintSettingsDefaults (g, x, y2, w);
        folderSetUpRect = {};
        return;
    }

    // Without a folder, only the explanation and set-up button are drawn. The other settings rects
    // are reset, and the pin editor is hidden because it is a child component that stays visible
    // until told otherwise.
    g.setColour (palette::ink2);
    g.setFont (fonts.fig (fonts.regular, 12.5f));
    fitted (g, "drop a bounce in a folder and it sends itself. finished files move to Uploaded, so it never "
               "becomes a junk drawer.",
            x, y, w, 52, juce::Justification::topLeft);
    folderSetUpRect = { x, y + 60.0f, w, 44.0f };
    drawButton (g, fonts, folderSetUpRect, ButtonKind::Primary, folderSetUpHover, {}, palette::ink, 12.0f, true);
    g.setColour (juce::Colours::white);
    g.setFont (fonts.fig (fonts.semiBold, 14.5f));
    centredText (g, "set up bounce folder", folderSetUpRect);
    for (auto* r : { &changeFolderRect, &stopWatchingRect, &defaultExpiryRect, &downloadsToggleRect,
                     &copyLinkToggleRect })
        *r = {};
    settingsPinEditor->setVisible (false);
}

void HelperPanel::paintSettingsFolder (juce::Graphics& g, float x, float y, float w)
{
    g.setColour (palette::cardAlt);
    g.fillRoundedRectangle ({ x, y, w, 58.0f }, 12.0f);
    g.setColour (palette::line);
    g.drawRoundedRectangle ({ x + 0.75f, y + 0.75f, juce::jmax (w - 1.5f, 0.0f), 56.5f }, 12.0f, 1.0f);
    // The dot and label show whether the folder is being watched.
    g.setColour (watching ? palette::green : palette::ink4);
    g.fillEllipse (x + 13.0f, y + 13.0f, 7.0f, 7.0f);
    g.setColour (watching ? palette::ink2 : palette::ink3);
    g.setFont (fonts.fig (fonts.regular, 12.5f));
    g.drawText (watching ? "watching" : "not watching", Rect (x + 27.0f, y + 8.0f, w - 38.0f, 16.0f),
                juce::Justification::centredLeft, false);
    auto pathFont = fonts.fig (fonts.regular, 14.5f);
    pathFont.setExtraKerningFactor (0.0f);
    g.setColour (palette::inkRead);
    g.setFont (pathFont);
    g.drawText (folderPath, Rect (x + 13.0f, y + 28.0f, w - 26.0f, 18.0f), juce::Justification::centredLeft, true);

    // The two folder buttons split the width around a 10-pixel gap.
    const float half = (w - 10.0f) / 2.0f;
    changeFolderRect = { x, y + 68.0f, half, 36.0f };
    stopWatchingRect = { x + half + 10.0f, y + 68.0f, half, 36.0f };
    drawButton (g, fonts, changeFolderRect, ButtonKind::Secondary, changeFolderHover, "change location...",
                palette::ink, 14.0f, false);
    drawButton (g, fonts, stopWatchingRect, ButtonKind::Secondary, stopWatchingHover, "stop watching", palette::ink2,
                14.0f, false);
}

void HelperPanel::paintSettingsDefaults (juce::Graphics& g, float x, float y2, float w)
{
    // Labels are 96 wide, and every control starts 100 pixels in.
    auto rowLabel = [&] (const juce::String& text, float rowY)
    {
        g.setColour (palette::ink3);
        g.setFont (fonts.fig (fonts.regular, 13.0f));
        g.drawText (text, Rect (x, rowY, 96.0f, 34.0f), juce::Justification::centredLeft, false);
    };
    // The knob diameter is the height minus 6, so 14 on a 20-tall toggle, inset 3 pixels from the
    // left when off or from the right when on. The caption starts 10 pixels after the toggle and
    // is w minus 148 wide (100 + 38 + 10).
    auto toggle = [&] (Rect t, bool on, bool hover, const char* onText, const char* offText)
    {
        g.setColour (on ? palette::blue : (hover ? palette::cardAlt : palette::card));
        g.fillRoundedRectangle (t, 10.0f);
        if (! on)
        {
            g.setColour (hover ? palette::lineHover : palette::line);
            g.drawRoundedRectangle (t.reduced (0.75f), 10.0f, 1.5f);
        }
        const float d = t.getHeight() - 6.0f;
        g.setColour (on ? juce::Colours::white : palette::ink3);
        g.fillEllipse (on ? t.getRight() - d - 3.0f : t.getX() + 3.0f, t.getY() + 3.0f, d, d);
        g.setColour (on ? palette::ink2 : palette::ink3);
        g.setFont (fonts.fig (fonts.regular, 12.5f));
        g.drawText (on ? onText : offText, Rect (t.getRight() + 10.0f, t.getY(), w - 148.0f, 20.0f),
                    juce::Justification::centredLeft, true);
    };

    const float row1 = y2 + 22.0f;
    rowLabel ("disappears in", row1);
    defaultExpiryRect = { x + 100.0f, row1, 118.0f, 34.0f };
    // jlimit keeps the index within kExpiry's entries 0 to 3.
    drawButton (g, fonts, defaultExpiryRect, ButtonKind::Secondary, defaultExpiryHover,
                juce::String (kExpiry[(size_t) juce::jlimit (0, 3, settingsExpiryIdx)].label).toLowerCase(),
                palette::ink, 14.0f, false);

    const float row2 = row1 + 44.0f;
    rowLabel ("pin", row2);
    const Rect box (x + 100.0f, row2, 118.0f, 34.0f);
    g.setColour (palette::cardAlt);
    g.fillRoundedRectangle (box, 10.0f);
    g.setColour (palette::line);
    g.drawRoundedRectangle ({ box.getX() + 0.75f, box.getY() + 0.75f, 116.5f, 32.5f }, 10.0f, 1.0f);
    // The pin editor is placed over the drawn box and shown on every paint. The placeholder is
    // drawn only when the editor is empty.
    settingsPinEditor->setBounds (juce::roundToInt (x + 100.0f), juce::roundToInt (row2), 118, 34);
    settingsPinEditor->setVisible (true);
    if (settingsPinEditor->isEmpty())
        drawPlaceholder (g, fonts.fig (fonts.regular, 14.5f), "no pin", box, 12.0f, palette::ink4);

    // Rows are 44 pixels apart, with 46 before the copy-link row: tops at y2 plus 22, 66, 110 and
    // 156.
    const float row3 = row2 + 44.0f;
    rowLabel ("downloads", row3);
    downloadsToggleRect = { x + 100.0f, row3 + 7.0f, 38.0f, 20.0f };
    toggle (downloadsToggleRect, settingsDownload, downloadsToggleHover, "anyone with the link can download",
            "off - listen only");

    const float row4 = row3 + 46.0f;
    rowLabel ("copy link", row4);
    copyLinkToggleRect = { x + 100.0f, row4 + 7.0f, 38.0f, 20.0f };
    toggle (copyLinkToggleRect, settingsCopyLink, copyLinkToggleHover, "on - copied when sent",
            "off - notification only");

    // The sent count is shown only once at least one track has been sent, with the singular
    // wording for exactly one.
    if (sentCount > 0)
    {
        g.setColour (palette::ink4);
        g.setFont (fonts.fig (fonts.regular, 12.5f));
        g.drawText (juce::String (sentCount)
                        + (sentCount == 1 ? " track sent from this folder" : " tracks sent from this folder"),
                    Rect (x, row4 + 46.0f, w, 16.0f), juce::Justification::centredLeft, false);
    }
}
} // namespace kestrelix
