// KestrelixEditor: painting of the sign-in gate and the main screen.
#include "KestrelixEditor.h"

namespace kestrelix
{
namespace palette = ui::palette;
using juce::Justification;

namespace
{
    // The two action rows are 48 px apart and each is 38 px tall. The status line sits below the
    // second row, at y 369.
    constexpr float firstRowY = 267.0f, secondRowY = 315.0f, rowHeight = 38.0f;

    const char* const firewallHint = "a phone keeps connecting but can't hear us. allow your daw in this machine's firewall.";

    // Tone::None maps to transparent black, so a line with that tone paints nothing visible.
    juce::Colour toneColour (EditorRules::Tone tone)
    {
        switch (tone)
        {
            case EditorRules::Tone::Ink:
                return palette::ink;
            case EditorRules::Tone::InkLabel:
                return palette::inkLabel;
            case EditorRules::Tone::Amber:
                return palette::amber;
            case EditorRules::Tone::ArmedRed:
                return palette::armedRed;
            case EditorRules::Tone::None:
                break;
        }
        return juce::Colours::transparentBlack;
    }

    // The outline of the coral-edged buttons: inset 0.75, 1.5 thick.
    void coralEdge (juce::Graphics& g, juce::Rectangle<float> r, float corner)
    {
        g.setColour (palette::coralEdge);
        g.drawRoundedRectangle (r.reduced (0.75f), corner, 1.5f);
    }

    // One piece of the level line (its row is 16 high at y 195), left-aligned
    // at x in a box `pad` wider than the text; returns the text's width.
    float drawLevelLineText (juce::Graphics& g, const juce::Font& font, juce::Colour colour, const juce::String& text,
                             float x, float pad)
    {
        const float w = EditorRules::textWidth (font, text);
        g.setColour (colour);
        g.setFont (font);
        g.drawText (text, juce::Rectangle<float> (x, 195.0f, w + pad, 16.0f), Justification::centredLeft, false);
        return w;
    }
} // namespace

// Painting is layered: either the gate alone, or the main screen with the overlay above it. The
// pop-up is drawn only when no overlay is open.
void KestrelixEditor::paint (juce::Graphics& g)
{
    g.fillAll (palette::card);
    const bool live = isLive();

    // This is the same test as gateShown(): the overlay is drawn even when signed out.
    if (! acctSignedIn() && ! shareOverlayOpen)
    {
        paintSignInGate (g, getLocalBounds().toFloat());
        return;
    }

    paintMainScreen (g, live);
    if (shareOverlayOpen)
        drawShareOverlay (g);
    if (accountPopOpen && acctSignedIn() && ! shareOverlayOpen)
        drawAccountPop (g);
}

void KestrelixEditor::paintSignInGate (juce::Graphics& g, Rect area)
{
    // Every main-screen and pop-up rectangle is emptied, so the mouse handlers find no stale hit
    // targets while the gate shows.
    for (auto* r : { &nameRect, &primaryRect, &recordRect, &stopRect, &talkRect, &chipRect, &signInPillRect, &keepRect,
                     &discardRect, &wellRect, &popRect, &popStudioRect, &popSignOutRect })
        *r = {};

    ui::drawBoardWordmark (g, fonts, area, 20.0f, 22.0f, 34.0f);

    // This centres the text and button group vertically. For a 478 px tall editor top is 212, so
    // the text sits at 208 and the button at y 250.5.
    const float top = (area.getHeight() - 17.5f + 54.0f) * 0.5f - 45.25f;
    const float w = area.getWidth() - 40.0f;
    g.setColour (palette::ink2);
    g.setFont (fonts.fig (fonts.regular, 14.5f));
    g.drawText ("sign in to send from your session", Rect (20.0f, top - 4.0f, w, 20.0f), Justification::centred, false);

    // The 200 px button is centred between the 20 px margins: x = (412 - 200) / 2 + 20 = 126 for a
    // 452 px wide editor.
    gateSignInRect = { (w - 200.0f) * 0.5f + 20.0f, top + 14.5f + 24.0f, 200.0f, 52.0f };
    ui::drawButton (g, fonts, gateSignInRect, ui::ButtonKind::Primary, hoverGateSignIn, "sign in", palette::ink, 14.0f,
                    false);

    g.setColour (palette::ink4);
    g.setFont (fonts.fig (fonts.medium, 11.0f));
    g.drawText ("by quillon audio", Rect (20.0f, area.getHeight() - 20.0f, w, 13.0f), Justification::centred, false);
}

void KestrelixEditor::paintMainScreen (juce::Graphics& g, bool live)
{
    const auto bounds = getLocalBounds().toFloat();
    // Emptying the gate button's rectangle tells mouseMove and mouseUp that the main screen is up.
    gateSignInRect = {};
    ui::drawBoardWordmark (g, fonts, bounds, 20.0f, 22.0f, 34.0f);
    drawAccountChip (g, bounds);
    paintNameRow (g);

    auto& client = processor.getListenLaterClient();
    const auto takeState = processor.getTakeRecorder().getState();
    wellRect = { 20.0f, 115.0f, 412.0f, 64.0f };
    // The well runs in active mode while recording, saving or live, or when dbgStateIs names
    // sending or recording.
    const bool active = dbgStateIs ("sending") || dbgStateIs ("recording") || takeState == TakeRecorder::State::Recording
                        || live || client.getState() == ClientState::Saving;
    ui::drawBoardWell (g, wellRect, scopePoints, 512, active ? ui::WellMode::Active : ui::WellMode::Resting);

    paintLevelLine (g, live);
    paintMeters (g);

    // The firewall hint shows when the network sender raises its ghost warning or dbgStateIs names
    // "firewall".
    const bool firewall = processor.getNetworkSender().getGhostWarning() || dbgStateIs ("firewall");
    // With the overlay over a live session the live buttons are not painted. Their rectangles are
    // emptied, so they take no clicks behind the card.
    if (live && shareOverlayOpen)
    {
        primaryRect = stopRect = talkRect = {};
    }
    else if (live)
    {
        paintLiveActions (g);
    }
    else
    {
        paintGoLive (g);
        // A finished take replaces the record button with keep and discard.
        if (takeState == TakeRecorder::State::Finished)
            paintTakeWaiting (g);
        else
            paintRecordRow (g);

        // The 24-bit note and the firewall hint share y 401, so the note gives way when the hint
        // shows.
        if (! firewall)
        {
            g.setColour (palette::inkLabel);
            g.setFont (fonts.fig (fonts.regular, 11.5f));
            g.drawText ("tracks are recorded at 24-bit", Rect (20.0f, 401.0f, 412.0f, 14.0f), Justification::centredLeft,
                        false);
        }
    }

    if (firewall)
    {
        g.setColour (palette::amber);
        g.setFont (fonts.fig (fonts.regular, 11.5f));
        // The hint is fitted to at most two lines in 28 px, with no horizontal squeezing.
        g.drawFittedText (firewallHint, juce::Rectangle<int> (20, 401, 412, 28), Justification::centredTop, 2, 1.0f);
    }

    g.setColour (palette::inkLabel);
    g.setFont (fonts.fig (fonts.regular, 11.5f));
    g.drawText ("by quillon audio", Rect (20.0f, bounds.getHeight() - 33.0f, 412.0f, 13.0f), Justification::centred,
                false);
}

void KestrelixEditor::paintNameRow (juce::Graphics& g)
{
    nameRect = { 20.0f, 70.0f, 412.0f, 29.0f };
    // While the name TextEditor is up, the field paints no text beneath it, the underline darkens
    // and the pencil is hidden. An empty name shows the placeholder in ink4.
    const auto name = processor.displayTakeName();
    const bool editing = nameEditor != nullptr;
    const auto shown = name.isNotEmpty() ? name : juce::String ("enter artist - title here");
    ui::drawBoardField (g, fonts, 20.0f, 70.0f, 387.0f, {}, editing ? juce::String() : shown, false, false,
                        name.isNotEmpty() ? palette::ink : palette::ink4, editing);

    g.setColour (editing ? palette::inkLabel : palette::hairline);
    g.fillRect (20.0f, 98.0f, 412.0f, 1.0f);
    if (! editing)
        ui::glyphPencil (g, { 417.0f, 72.0f, 15.0f, 16.0f }, hoverName ? palette::inkRead : palette::inkLabel);
}

void KestrelixEditor::paintLevelLine (juce::Graphics& g, bool live)
{
    float nextX = 0.0f;
    // Live: a pulsing dot at x 20 and the listener count from x 42. The sample rate follows 11 px
    // after the first piece, so a 90 px count puts it at x 143.
    if (live)
    {
        g.setColour (palette::coral.withAlpha (EditorRules::pulseAlpha (tickCount)));
        g.fillEllipse (20.0f, 199.0f, 8.0f, 8.0f);
        const auto text = EditorRules::listenerText (processor.getNetworkSender().getSubscriberCount());
        nextX = 42.0f + drawLevelLineText (g, fonts.fig (fonts.semiBold, 14.0f), palette::ink, text, 42.0f, 2.0f) + 11.0f;
    }
    else
    {
        nextX = 20.0f
                + drawLevelLineText (g, fonts.fig (fonts.regular, 11.5f), palette::inkLabel, "hearing your session",
                                     20.0f, 2.0f)
                + 11.0f;
    }

    const auto rate = EditorRules::rateText (processor.getNetworkSender().getSampleRate());
    drawLevelLineText (g, fonts.fig (fonts.regular, 11.5f), palette::inkLabel, rate, nextX, 4.0f);
}

void KestrelixEditor::paintMeters (juce::Graphics& g)
{
    // meterLevels 0 and 2 feed the L row and 1 and 3 feed the R row, each passed through
    // EditorRules::meterLevel.
    ui::drawMeterRow (g, fonts, { 42.0f, 227.0f, 390.0f, 6.0f }, "L", EditorRules::meterLevel (meterLevels[0]),
                      EditorRules::meterLevel (meterLevels[2]));
    ui::drawMeterRow (g, fonts, { 42.0f, 245.0f, 390.0f, 6.0f }, "R", EditorRules::meterLevel (meterLevels[1]),
                      EditorRules::meterLevel (meterLevels[3]));
}

float KestrelixEditor::labelWidth (const juce::String& text) const
{
    // This measures in the same bold 15 pt font that drawLabel uses, and the button widths are
    // built from it.
    return EditorRules::textWidth (fonts.fig (fonts.bold, 15.0f), text);
}

void KestrelixEditor::drawLabel (juce::Graphics& g, Rect button, float offset, const juce::String& text,
                                 juce::Colour colour)
{
    g.setColour (colour);
    g.setFont (fonts.fig (fonts.bold, 15.0f));
    // The label box is 4 px wider than the measured text and one row tall.
    g.drawText (text.toLowerCase(), Rect (button.getX() + offset, button.getY(), labelWidth (text) + 4.0f, rowHeight),
                Justification::centredLeft, false);
}

void KestrelixEditor::paintLiveActions (juce::Graphics& g)
{
    const bool copied = copiedFlashTicks > 0 && linkCopied;
    const juce::String label (copied ? "Link copied" : "Copy live link");
    // The width is the label plus 70: the glyph sits 22 px in and the label 48 px in, which leaves
    // 22 px after the label.
    primaryRect = { 20.0f, firstRowY, labelWidth (label) + 70.0f, rowHeight };
    ui::drawButton (g, fonts, primaryRect, ui::ButtonKind::Primary, hoverPrimary, {}, palette::ink, 12.0f, true);
    const Rect glyph (primaryRect.getX() + 22.0f, primaryRect.getCentreY() - 9.0f, 18.0f, 18.0f);
    if (copied)
        ui::glyphCheck (g, glyph, palette::ink);
    else
        ui::glyphCopy (g, glyph, palette::ink);
    drawLabel (g, primaryRect, 48.0f, label, palette::ink);

    const float stopWidth = labelWidth ("Stop");
    stopRect = { 20.0f, secondRowY, stopWidth + 63.0f, rowHeight };
    talkRect = {};
    // Stop turns cardAlt on hover. Its width is the label plus 63, with the coral square 22 px in
    // and the label 41 px in.
    g.setColour (hoverStop ? palette::cardAlt : palette::card);
    g.fillRoundedRectangle (stopRect, 12.0f);
    coralEdge (g, stopRect, 12.0f);
    g.setColour (palette::coral);
    g.fillRoundedRectangle (stopRect.getX() + 22.0f, stopRect.getCentreY() - 5.5f, 11.0f, 11.0f, 2.5f);
    g.setFont (fonts.fig (fonts.bold, 15.0f));
    g.drawText ("stop", Rect (stopRect.getX() + 41.0f, stopRect.getY(), stopWidth + 4.0f, rowHeight),
                Justification::centredLeft, false);
}

void KestrelixEditor::paintGoLive (juce::Graphics& g)
{
    // The label changes once a signed-out press has asked for sign-in (goLiveAfterSignIn).
    const juce::String label (goLiveAfterSignIn ? "sign in to go live" : "Start Listen Live");
    primaryRect = { 20.0f, firstRowY, labelWidth (label) + 72.0f, rowHeight };
    ui::drawButton (g, fonts, primaryRect, ui::ButtonKind::Primary, hoverPrimary, {}, palette::ink, 12.0f, true);

    const float x = primaryRect.getX(), cy = primaryRect.getCentreY();
    g.setColour (palette::ink);
    // A globe drawn by hand: an outline circle, a horizontal line across it and a narrower inner
    // ellipse.
    g.drawEllipse (x + 23.5f, cy - 8.5f, 17.0f, 17.0f, 1.5f);
    g.drawLine (x + 23.5f, cy, x + 40.5f, cy, 1.2f);
    g.drawEllipse (x + 27.58f, cy - 8.5f, 8.84f, 17.0f, 1.2f);
    drawLabel (g, primaryRect, 50.0f, label, palette::ink);
}

void KestrelixEditor::paintTakeWaiting (juce::Graphics& g)
{
    const juce::String label ("Keep & create link");
    keepRect = { 20.0f, secondRowY, labelWidth (label) + 70.0f, rowHeight };
    ui::drawButton (g, fonts, keepRect, ui::ButtonKind::Primary, hoverKeep, {}, palette::ink, 12.0f, true);
    ui::glyphCheck (g, { keepRect.getX() + 22.0f, keepRect.getCentreY() - 9.0f, 18.0f, 18.0f }, palette::ink);
    drawLabel (g, keepRect, 48.0f, label, palette::ink);

    // Discard sits 10 px right of keep. drawBoardButton returns the rectangle it drew, and that
    // rectangle is used for hit tests.
    discardRect = ui::drawBoardButton (g, fonts, keepRect.getRight() + 10.0f, secondRowY, "discard & re-arm",
                                       ui::ButtonKind::Secondary, hoverDiscard, false, palette::inkLabel);
    // The record button is not shown here, so its rectangle is emptied. The status line is told
    // that a take is waiting.
    recordRect = {};
    paintStatusLine (g, true);
}

void KestrelixEditor::paintRecordRow (juce::Graphics& g)
{
    // Keep and discard are not shown here, so their rectangles are emptied.
    keepRect = discardRect = {};
    const auto takeState = processor.getTakeRecorder().getState();
    const bool active = takeState == TakeRecorder::State::Armed || takeState == TakeRecorder::State::Recording;
    const juce::String label ("Record a Listen Later link");
    recordRect = { 20.0f, secondRowY, labelWidth (label) + 66.0f, rowHeight };

    const bool idle = processor.getListenLaterClient().getState() == ClientState::Idle;
    const auto textColour = active ? palette::armedRed : palette::ink;
    // The hover look shows only when the client is idle and the take is neither armed nor
    // recording.
    ui::drawButton (g, fonts, recordRect, ui::ButtonKind::Secondary, hoverRecord && idle && ! active, {}, textColour,
                    12.0f, false);
    // Armed or recording gets a faint red fill and a coral edge over the button, plus a red dot
    // and a red label.
    if (active)
    {
        g.setColour (palette::armedRed.withAlpha (0.1f));
        g.fillRoundedRectangle (recordRect, 12.0f);
        coralEdge (g, recordRect, 12.0f);
    }
    g.setColour (active ? palette::armedRed : palette::ink2);
    g.fillEllipse (recordRect.getX() + 23.0f, recordRect.getCentreY() - 6.0f, 12.0f, 12.0f);
    drawLabel (g, recordRect, 44.0f, label, textColour);
    paintStatusLine (g, false);
}

void KestrelixEditor::paintStatusLine (juce::Graphics& g, bool takeWaiting)
{
    // EditorRules::statusLine supplies the text. This method only picks the colour and draws it in
    // lowercase at y 369.
    const auto line = EditorRules::statusLine (statusInputs());
    // Beside a finished take only a refused keep is said: without it the
    // producer would press keep and see nothing happen.
    if (line.text.isEmpty() || (takeWaiting && ! line.isTakeRefusal))
        return;
    g.setColour (toneColour (line.tone));
    g.setFont (fonts.fig (fonts.regular, 12.5f));
    g.drawText (line.text.toLowerCase(), Rect (20.0f, 369.0f, 412.0f, 16.0f), Justification::centredLeft, false);
}
} // namespace kestrelix
