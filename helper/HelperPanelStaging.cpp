// The staging and ready screens: waveform well, status line, play button,
// the link's fields and the bottom button or link box.
#include "AuditionEngine.h"
#include "ExpiryChoices.h"
#include "HelperPanel.h"
#include "PanelDrawing.h"

#include <cmath>

namespace kestrelix
{
using namespace ui;

namespace
{
    using Rect = juce::Rectangle<float>;

    // Shown as the file name in the status line when snapFace is set, in place of the staged
    // file's name.
    const char* const demoFileName = "night drive (mix 3).wav";

    // Strokes a 1-pixel outline inset by half a pixel so the line falls inside r; width and height
    // shrink by one and clamp at zero, so a rect under one pixel gives an empty outline rather
    // than a negative one.
    void outlined (juce::Graphics& g, Rect r, float radius, juce::Colour colour)
    {
        g.setColour (colour);
        g.drawRoundedRectangle ({ r.getX() + 0.5f, r.getY() + 0.5f, juce::jmax (r.getWidth() - 1.0f, 0.0f),
                                  juce::jmax (r.getHeight() - 1.0f, 0.0f) },
                                radius, 1.0f);
    }

    // A field or button on the inset surface, outlined in edge.
    void insetBox (juce::Graphics& g, Rect r, float radius, juce::Colour edge)
    {
        g.setColour (palette::surfaceInset);
        g.fillRoundedRectangle (r, radius);
        outlined (g, r, radius, edge);
    }

    // The tray starts 6 px below r's top, and the arrow's shaft runs from 9 px below the top to 2
    // px above it, so the arrow pokes out of the top of r; the head's arms reach 4 px either side
    // of the centre.
    void drawShareGlyph (juce::Graphics& g, Rect r, juce::Colour colour)
    {
        g.setColour (colour);
        juce::Path box;
        box.addRoundedRectangle (r.getX(), r.getY() + 6.0f, r.getWidth(), r.getHeight() - 6.0f, 2.5f);
        g.strokePath (box, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        const float cx = r.getCentreX();
        juce::Path arrow;
        arrow.startNewSubPath (cx, r.getY() + 9.0f);
        arrow.lineTo (cx, r.getY() - 2.0f);
        arrow.startNewSubPath (cx - 4.0f, r.getY() + 1.5f);
        arrow.lineTo (cx, r.getY() - 2.0f);
        arrow.lineTo (cx + 4.0f, r.getY() + 1.5f);
        g.strokePath (arrow, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
} // namespace

// Out-of-range progress is clamped first, so 1.3 reads 100 and -0.2 reads 0; std::lround then
// turns 0.125 (12.5) into 13.
int HelperPanel::uploadPercent (float progress)
{
    // Halves up, as the Sender's line: JUCE's roundToInt takes 12.5 to 12.
    return (int) std::lround (100.0 * (double) juce::jlimit (0.0f, 1.0f, progress));
}

// Cuts to whole seconds, and the cap at 1e12 keeps the int64 cast in range. Minutes are never
// folded into hours: 125.9 gives "2:05" and 3725 gives "62:05".
juce::String HelperPanel::fmtTime (double seconds)
{
    // A broken length (NaN or infinite from a bad header) reads as nothing.
    if (! std::isfinite (seconds) || seconds < 0.0)
        seconds = 0.0;
    const auto s = (juce::int64) std::floor (juce::jmin (seconds, 1.0e12));
    return juce::String (s / 60) + ":" + juce::String (s % 60).paddedLeft ('0', 2);
}

// The kind label, or "lossless" when there is none, then the rate in kHz with one decimal only
// when it is not whole. For example 48000 gives "48" and 44100 gives "44.1". The bit depth is
// added only when there is no kind label, as in "lossless - 44.1 / 24".
juce::String HelperPanel::specLine() const
{
    juce::String line = kindLabel.isNotEmpty() ? kindLabel : juce::String ("lossless");
    if (sampleRate > 0)
    {
        const double k = sampleRate / 1000.0;
        line << " - " << (k == std::floor (k) ? juce::String ((juce::int64) k) : juce::String (k, 1));
        if (kindLabel.isEmpty() && bitsPerSample > 0)
            line << " / " << bitsPerSample;
    }
    return line;
}

// Lays the screen out top to bottom, each rect placed from the one above: the well sits 56 px
// below the card's top and is 84 px tall, the status line is 12 px below it, the play button is 12
// px below the 16-px status line, and the spec line is 6 px under the button. The fields and the
// bottom area are painted last.
void HelperPanel::paintStaging (juce::Graphics& g, Rect card, float x, float w, float)
{
    layoutFields();
    // These areas belong to other screens, so they are left empty while this one is drawn.
    dropRect = studioLinkRect = signInRect = {};
    // On the ready screen paintBottom sets shareRect, so it is cleared only when that screen is
    // not shown.
    if (! ready)
        shareRect = {};
    waveRect = { x, card.getY() + 56.0f, w, 84.0f };
    paintWave (g);
    statusRect = { x, waveRect.getBottom() + 12.0f, w, 16.0f };
    paintStatus (g);

    playRect = { card.getCentreX() - 24.0f, statusRect.getY() + 16.0f + 12.0f, 48.0f, 48.0f };
    g.setColour (playHover ? palette::blueHover : palette::blue);
    g.fillEllipse (playRect);
    g.setColour (juce::Colours::white);
    const auto c = playRect.getCentre();
    // Two bars while the transport plays, a triangle otherwise, so the button shows what a click
    // will do.
    if (audio->transport.isPlaying())
    {
        g.fillRoundedRectangle (c.x - 6.5f, c.y - 5.5f, 4.5f, 11.0f, 1.5f);
        g.fillRoundedRectangle (c.x + 2.0f, c.y - 5.5f, 4.5f, 11.0f, 1.5f);
    }
    else
    {
        juce::Path triangle;
        triangle.addTriangle (c.x - 3.5f, c.y - 5.2f, c.x - 3.5f, c.y + 5.2f, c.x + 5.5f, c.y);
        g.fillPath (triangle);
    }
    g.setColour (palette::ink50);
    g.setFont (fonts.fig (fonts.regular, 13.0f));
    g.drawText (specLine(), Rect (x, playRect.getBottom() + 6.0f, w, 16.0f), juce::Justification::centred, false);

    paintFields (g);
    paintBottom (g, x, w);
}

void HelperPanel::paintWave (juce::Graphics& g)
{
    g.setColour (palette::cardAlt);
    g.fillRoundedRectangle (waveRect, 14.0f);
    outlined (g, waveRect, 14.0f, palette::lineWell);

    const auto& transport = audio->transport;
    const double length = transport.getLengthInSeconds();
    // With no known length the position counts as zero, so no bar is lit and no playhead is drawn.
    const double pos = length > 0.0 ? transport.getCurrentPosition() : 0.0;
    // The jmax stops a divide by zero when the length is unknown.
    const double played = pos / juce::jmax (length, 0.001);
    const float x0 = waveRect.getX() + 10.0f, midY = waveRect.getCentreY(), maxH = waveRect.getHeight() - 30.0f;
    const float innerW = waveRect.getWidth() - 20.0f;
    // One bar every 4 px of inner width: a 300-px inner width gives 75 bars, each 2.5 px wide,
    // drawn at x0 + 4i.
    const int n = (int) (innerW * 0.25f);
    const double total = thumbnail != nullptr ? thumbnail->getTotalLength() : 0.0;
    const bool usable = total > 0.0;
    const int channels = usable ? juce::jmax (thumbnail->getNumChannels(), 1) : 1;
    // The floor of 0.02 keeps a near-silent file from dividing by almost nothing and filling the
    // well with noise.
    const float peak = usable ? juce::jmax (thumbnail->getApproximatePeak(), 0.02f) : 1.0f;

    for (int i = 0; i < n; ++i)
    {
        float h;
        if (usable)
        {
            float level = 0.0f;
            for (int ch = 0; ch < channels; ++ch)
            {
                float lo = 0.0f, hi = 0.0f;
                // Bar i covers the slice from total*i/n to total*(i+1)/n, and its level is the
                // largest absolute sample across all channels.
                thumbnail->getApproximateMinMax (total * i / n, total * (i + 1) / n, ch, lo, hi);
                level = juce::jmax (level, std::abs (lo), std::abs (hi));
            }
            const float v = level / peak;
            // The level is normalised to the peak, then raised to 0.65 to lift quiet parts, so 0.5
            // becomes about 0.64. The height is then scaled to maxH, with 2.5 px as the minimum.
            const float shaped = v < 0.0f ? 0.0f : std::pow (juce::jmin (v, 1.0f), 0.65f);
            h = juce::jmax (shaped * maxH, 2.5f);
        }
        else
            h = juce::jmax ((std::abs (std::sin (0.13f * (float) i)) * std::abs (std::sin (0.7f * (float) i)) * 0.5f
                             + 0.22f)
                                * maxH,
                            2.5f);
        // A bar lights once the played fraction reaches its start. With 75 bars and half played,
        // bars 0 to 37 are lit.
        const bool lit = length > 0.0 && played >= (double) i / n;
        g.setColour (lit ? palette::blue : palette::ink4.withMultipliedAlpha (0.55f));
        g.fillRoundedRectangle (x0 + 4.0f * (float) i, midY - h / 2.0f, 2.5f, h, 1.25f);
    }

    // The playhead appears only once playback has moved past the start.
    if (length > 0.0 && pos > 0.0)
    {
        const float px = x0 + innerW * (float) played;
        g.setColour (juce::Colours::white);
        g.fillRoundedRectangle (px - 1.0f, waveRect.getY() + 7.0f, 2.0f, waveRect.getHeight() - 14.0f, 1.0f);
    }

    // Draws a chip 21 px tall with 8 px of padding either side of the text, resting on bottom.
    // With alignRight its right edge sits at anchorX, otherwise its left edge does.
    auto pill = [&] (const juce::String& text, float anchorX, bool alignRight, float bottom)
    {
        const auto font = fonts.fig (fonts.medium, 12.5f);
        const float pw = glyphWidth (font, text) + 16.0f;
        const Rect r (alignRight ? anchorX - pw : anchorX, bottom - 21.0f, pw, 21.0f);
        g.setColour (palette::chipGround);
        g.fillRoundedRectangle (r, 5.0f);
        g.setColour (palette::inkRead);
        g.setFont (font);
        g.drawText (text, r, juce::Justification::centred, false);
    };
    const float bottom = waveRect.getBottom() - 8.0f;
    pill (fmtTime (pos), waveRect.getX() + 12.0f, false, bottom);
    // Before the transport knows the length, the thumbnail's total length is shown instead.
    pill (fmtTime (length > 0.0 ? length : total), waveRect.getRight() - 12.0f, true, bottom);

    // The thin progress track sits at the bottom of the well only while the client is busy and
    // edits have not been sent. Its 2.5-px minimum width keeps it visible at zero progress.
    if (! clientIdle() && ! editsSent)
    {
        const float p = juce::jlimit (0.0f, 1.0f, client.getUploadProgress());
        const Rect track (waveRect.getX() + 10.0f, waveRect.getBottom() - 4.0f, waveRect.getWidth() - 20.0f, 2.5f);
        g.setColour (palette::track);
        g.fillRoundedRectangle (track, 1.25f);
        g.setColour (palette::blue);
        g.fillRoundedRectangle (track.withWidth (juce::jmax (track.getWidth() * p, 2.5f)), 1.25f);
    }
}

void HelperPanel::paintStatus (juce::Graphics& g)
{
    // The name comes from the title editor plus ".wav" when snapLongTitle is set, the demo name
    // when snapFace is set, and otherwise the staged file's name.
    const juce::String name = snapLongTitle ? titleEditor->getText() + ".wav"
                              : snapFace    ? juce::String (demoFileName)
                                            : stagedFile.getFileName();
    const bool uploading = ! clientIdle() && ! editsSent;
    const float p = juce::jlimit (0.0f, 1.0f, client.getUploadProgress());
    const bool linkExists = client.getLastLink().isNotEmpty() || snapFace;
    juce::String status;
    // The first matching case wins. A busy client below full progress shows the percentage; at
    // full progress but still busy it shows "encoding..." instead.
    if (uploading && p < 1.0f)
        status = "uploading... " + juce::String (uploadPercent (p)) + "% - tap to cancel";
    else if (uploading)
        status = "encoding...";
    else if (deviceOpening)
        status = "starting audio...";
    else if (statusLine.isNotEmpty())
        status = statusLine; // the panel's own refusals: a failed output, a file over the limit
    else if (linkExists)
        status = "uploaded";
    else if (pendingUpload)
        status = "waiting for sign-in...";
    else if (client.getStatusMessage().isNotEmpty())
        status = client.getStatusMessage();

    // The line turns coral for a client message that comes with no upload and no link, or when the
    // panel's own statusLine is what is shown.
    const bool failed = client.getStatusMessage().isNotEmpty() && ! uploading && ! linkExists;
    g.setColour (failed || (status == statusLine && statusLine.isNotEmpty()) ? palette::coral : palette::ink50);
    g.setFont (fonts.fig (fonts.regular, 13.0f));
    // With no status only the name is drawn; a line that does not fit is cut with an ellipsis.
    g.drawText (status.isNotEmpty() ? name + " - " + status : name, statusRect, juce::Justification::centred, true);
}

void HelperPanel::paintFields (juce::Graphics& g)
{
    // Under an open pop-up the fields must not take the clicks meant for it.
    const bool covered = dlConfirmOpen || accountPopOpen;
    // Visibility and click handling are set again on every paint, so closing a pop-up hands clicks
    // back to the editors.
    for (auto* editor : { titleEditor.get(), messageEditor.get(), pinEditor.get() })
    {
        editor->setVisible (true);
        editor->setInterceptsMouseClicks (! covered, ! covered);
    }

    // Outlined in blue while the editor or one of its children has keyboard focus.
    auto field = [&] (Rect r, juce::TextEditor& editor, float radius)
    {
        insetBox (g, r, radius, editor.hasKeyboardFocus (true) ? palette::blue : palette::lineInset);
    };
    field (titleRect, *titleEditor, 12.0f);
    field (messageRect, *messageEditor, 12.0f);
    if (titleEditor->isEmpty())
        drawPlaceholder (g, fonts.fig (fonts.medium, 15.5f), "track name", titleRect, 15.0f, palette::inkRead);
    if (messageEditor->isEmpty())
        drawPlaceholder (g, fonts.fig (fonts.regular, 14.5f), "add a message", messageRect, 15.0f, palette::inkRead);

    g.setColour (palette::inkLabel);
    g.setFont (fonts.fig (fonts.regular, 13.0f));
    g.drawText ("disappears in", expiryLabelRect, juce::Justification::centredLeft, false);
    g.drawText ("pin", pinLabelRect, juce::Justification::centredLeft, false);

    insetBox (g, expiryRect, 10.0f, expiryHover ? palette::lineHover : palette::lineInset);
    g.setColour (palette::inkValue);
    g.setFont (fonts.fig (fonts.semiBold, 14.0f));
    // The index is clamped to 0..3 before the table lookup. The text area leaves 12 px on the left
    // and 24 px on the right for the chevron.
    g.drawText (kExpiry[(size_t) juce::jlimit (0, 3, expiryIdx)].label,
                Rect (expiryRect.getX() + 12.0f, expiryRect.getY(),
                      juce::jmax (juce::jmax (expiryRect.getWidth() - 12.0f, 0.0f) - 24.0f, 0.0f),
                      expiryRect.getHeight()),
                juce::Justification::centredLeft, true);
    glyphChevron (g, { expiryRect.getRight() - 22.0f, expiryRect.getY(), 12.0f, expiryRect.getHeight() },
                  palette::ink2);

    field (pinRect, *pinEditor, 10.0f);
    if (pinEditor->isEmpty())
    {
        auto font = fonts.fig (fonts.regular, 14.0f);
        font.setExtraKerningFactor (0.0f);
        drawPlaceholder (g, font, "no pin", pinRect, 13.0f, palette::ink40);
    }

    g.setColour (palette::inkLabel);
    g.setFont (fonts.fig (fonts.regular, 13.0f));
    g.drawText ("downloads", downloadLabelRect, juce::Justification::centredLeft, false);
    const auto t = downloadToggleRect;
    g.setColour (allowDownload ? palette::green : palette::track);
    g.fillRoundedRectangle (t, t.getHeight() / 2.0f);
    g.setColour (juce::Colours::white);
    // A 12-px knob inset by 1.5 px, at the right end when downloads are on and at the left end
    // when they are off.
    g.fillEllipse (allowDownload ? t.getRight() - 12.0f - 1.5f : t.getX() + 1.5f, t.getCentreY() - 6.0f, 12.0f, 12.0f);
    g.setColour (allowDownload ? palette::blueText : palette::ink38);
    g.drawText (allowDownload ? "anyone with the link can download" : "off - listen only", downloadStateRect,
                juce::Justification::centredLeft, true);
}

void HelperPanel::paintBottom (juce::Graphics& g, float x, float w)
{
    const bool linkExists = client.getLastLink().isNotEmpty() || snapFace;
    if (! ready)
    {
        sendAnotherRect = {};
        // The button is blue and live only when a link exists, edits are not yet sent and the
        // client is idle. After sending it stays blue but reads "getting your link...".
        const bool enabled = linkExists && ! editsSent && clientIdle();
        if (enabled || editsSent)
        {
            juce::Path body;
            body.addRoundedRectangle (getLinkRect, 12.0f);
            juce::DropShadow (juce::Colour (0x4D3F6FD6u), 18, { 0, 8 }).drawForPath (g, body);
            g.setColour (getLinkHover ? palette::blueHover : palette::blue);
            g.fillRoundedRectangle (getLinkRect, 12.0f);
            g.setColour (juce::Colours::white);
        }
        else
        {
            g.setColour (juce::Colour (0x12FFFFFFu));
            g.fillRoundedRectangle (getLinkRect, 12.0f);
            g.setColour (juce::Colour (0x4DFFFFFFu));
        }
        g.setFont (fonts.fig (fonts.bold, 15.5f));
        g.drawText (editsSent ? "getting your link..." : "get your link", getLinkRect, juce::Justification::centred,
                    false);
        // An error the client reports after a link exists is shown 24 px above the button.
        if (! editsSent && linkExists && client.getStatusMessage().isNotEmpty())
        {
            g.setColour (palette::coral);
            g.setFont (fonts.fig (fonts.regular, 12.5f));
            g.drawText (client.getStatusMessage(), Rect (x, getLinkRect.getY() - 24.0f, w, 16.0f),
                        juce::Justification::centred, false);
        }
        // The not-ready screen stops here, leaving sendAnotherRect empty.
        return;
    }

    // The link box gives up 54 px on its right: a 48-px share button plus a 6-px gap.
    const Rect linkBox (getLinkRect.getX(), getLinkRect.getY(), juce::jmax (getLinkRect.getWidth() - 54.0f, 0.0f),
                        getLinkRect.getHeight());
    shareRect = { getLinkRect.getRight() - 48.0f, getLinkRect.getY(), 48.0f, getLinkRect.getHeight() };
    insetBox (g, linkBox, 12.0f, palette::lineInset);

    auto linkFont = fonts.fig (fonts.regular, 14.0f);
    linkFont.setExtraKerningFactor (0.0f);
    g.setColour (palette::inkRead);
    g.setFont (linkFont);
    g.drawText (client.getLastLink().replace ("https://", ""),
                Rect (linkBox.getX() + 14.0f, linkBox.getY(),
                      juce::jmax (juce::jmax (linkBox.getWidth() - 28.0f, 0.0f) - 62.0f, 0.0f), linkBox.getHeight()),
                juce::Justification::centredLeft, true);
    // While copiedFlashTicks is above zero the label reads COPIED in green.
    g.setColour (copiedFlashTicks > 0 ? palette::green : palette::blueText);
    g.setFont (fonts.fig (fonts.semiBold, 11.5f));
    g.drawText (copiedFlashTicks > 0 ? "COPIED" : "COPY",
                Rect (linkBox.getRight() - 62.0f, linkBox.getY(), 54.0f, linkBox.getHeight()),
                juce::Justification::centredRight, false);

    insetBox (g, shareRect, 12.0f, shareHover ? palette::lineHover : palette::lineInset);
    drawShareGlyph (g, { shareRect.getCentreX() - 8.0f, shareRect.getCentreY() - 8.0f, 16.0f, 17.0f },
                    shareHover ? palette::ink : palette::ink3);

    // Placed 12 px under the link row and 43 px tall; it is set only on the ready screen.
    sendAnotherRect = { x, getLinkRect.getBottom() + 12.0f, w, 43.0f };
    insetBox (g, sendAnotherRect, 12.0f, sendAnotherHover ? palette::lineHover : palette::lineInset);
    g.setColour (palette::inkValue);
    g.setFont (fonts.fig (fonts.semiBold, 14.5f));
    g.drawText ("send another", sendAnotherRect, juce::Justification::centred, false);
}
} // namespace kestrelix
