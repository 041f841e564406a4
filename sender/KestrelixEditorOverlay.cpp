// KestrelixEditor: the share overlay with its link box, and the account pop-up.
#include "KestrelixEditor.h"

namespace kestrelix
{
namespace palette = ui::palette;
using juce::Justification;

namespace
{
    constexpr float pi = juce::MathConstants<float>::pi;

    // Strokes the points as one open polyline with curved joins and rounded caps. The first point
    // starts the path and each later point adds a line; the path is never closed.
    void strokeOpen (juce::Graphics& g, std::initializer_list<juce::Point<float>> points, float thickness)
    {
        juce::Path path;
        bool first = true;
        for (auto p : points)
        {
            if (first)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
            first = false;
        }
        g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // The blurred shadow of a rounded card, drawn once into an image of the
    // editor's size: blurring it on every 30 Hz paint took most of a frame.
    void drawCachedShadow (juce::Graphics& g, juce::Image& cache, juce::Rectangle<float>& cachedFor,
                           juce::Rectangle<int> bounds, juce::Rectangle<float> r, float corner, juce::Colour colour,
                           int radius, int dy)
    {
        // The shadow is rebuilt only when there is no image yet or the shape has moved or resized.
        // Examples are the overlay growing from 352 to 430 px, or the pop-up following the chip.
        if (! cache.isValid() || cachedFor != r)
        {
            // The image is at least 1 x 1, so it stays valid even for empty bounds. It starts
            // cleared to transparent before the shadow is drawn into it.
            cache = juce::Image (juce::Image::ARGB, std::max (1, bounds.getWidth()), std::max (1, bounds.getHeight()), true);
            juce::Graphics shadowGraphics (cache);
            juce::Path path;
            path.addRoundedRectangle (r, corner);
            juce::DropShadow (colour, radius, { 0, dy }).drawForPath (shadowGraphics, path);
            cachedFor = r;
        }
        // The cached image covers the editor from its origin, so shape coordinates inside it are
        // editor coordinates.
        g.drawImageAt (cache, 0, 0);
    }
} // namespace

juce::Rectangle<float> KestrelixEditor::overlayCard() const
{
    const auto b = getLocalBounds();
    // The card is 408 wide and centred on the editor. For 452 x 478 the centre is 226, 239: height
    // 352 gives top 63 and x 22, and height 430 gives top 24.
    const int cx = b.getX() + b.getWidth() / 2, cy = b.getY() + b.getHeight() / 2;
    const int h = overlayHeight();
    const int top = cy - h / 2; // whole pixels, as the card was always placed
    return { float (cx - 204), float (top), 408.0f, float (h) };
}

void KestrelixEditor::drawShareOverlay (juce::Graphics& g)
{
    // Every clickable rectangle here is rebuilt on each paint, and overlayClick tests against the
    // last painted ones.
    const auto card = overlayCard();
    const float X = card.getX(), Y = card.getY(), H = card.getHeight();

    // A nearly opaque backdrop covers the main screen painted underneath.
    g.setColour (palette::backdrop.withAlpha (0.94f));
    g.fillRect (getLocalBounds());
    drawCachedShadow (g, cardShadow, cardShadowFor, getLocalBounds(), card, 18.0f, palette::shadow, 28, 16);
    g.setColour (palette::card);
    g.fillRoundedRectangle (card, 18.0f);
    g.setColour (palette::line);
    // The half-pixel inset places the 1 px border on whole pixels. The height is clamped so it is
    // never negative.
    g.drawRoundedRectangle ({ X + 0.5f, Y + 0.5f, 407.0f, std::max (0.0f, H - 1.0f) }, 18.0f, 1.0f);

    // Title with its pulsing dot.
    const auto titleFont = fonts.fig (fonts.bold, 17.0f);
    const float titleW = EditorRules::textWidth (titleFont, "You're live");
    // The 10 px dot, an 11 px gap and the title are centred together on the card's centre, X +
    // 204.
    const float dotX = X + 204.0f - (titleW + 21.0f) / 2.0f;
    g.setColour (palette::coral.withAlpha (EditorRules::pulseAlpha (tickCount)));
    g.fillEllipse (dotX, Y + 28.0f, 10.0f, 10.0f);
    g.setColour (palette::coral);
    g.setFont (titleFont);
    g.drawText ("you're live", Rect (dotX + 21.0f, Y + 22.0f, titleW + 4.0f, 24.0f), Justification::centredLeft, false);

    // The cross is the 26 px hit box reduced by 8 on each side, so it is 10 px across.
    closeRect = { X + 368.0f, Y + 16.0f, 26.0f, 26.0f };
    const auto cross = closeRect.reduced (8.0f);
    g.setColour (palette::ink3);
    g.drawLine ({ cross.getTopLeft(), cross.getBottomRight() }, 1.8f);
    g.drawLine ({ cross.getBottomLeft(), cross.getTopRight() }, 1.8f);

    g.setFont (fonts.fig (fonts.regular, 14.5f));
    g.drawText ("send this link. it opens in any browser", Rect (X + 24.0f, Y + 56.0f, 360.0f, 18.0f),
                Justification::centred, false);

    g.setColour (palette::cardAlt);
    // This panel is the background the read-only link box from syncShareUrlText is placed over.
    g.fillRoundedRectangle ({ X + 24.0f, Y + 84.0f, 360.0f, 46.0f }, 12.0f);
    g.setColour (palette::line);
    g.drawRoundedRectangle ({ X + 24.5f, Y + 84.5f, 359.0f, 45.0f }, 12.0f, 1.0f);

    // Copy link and share buttons: glyph and label centred as one group.
    const auto buttonFont = fonts.fig (fonts.semiBold, 14.5f);
    // One flash counter serves both copy targets. linkCopied says whether the flash belongs to the
    // link or to the receiver code.
    const bool copied = copiedFlashTicks > 0 && linkCopied;
    copyLinkRect = { X + 24.0f, Y + 142.0f, 226.0f, 48.0f };
    ui::drawButton (g, fonts, copyLinkRect, ui::ButtonKind::Primary, false, {}, palette::ink, 13.0f, false);
    const juce::String copyLabel (copied ? "Copied" : "Copy link");
    float w = EditorRules::textWidth (buttonFont, copyLabel);
    // The glyph takes 18 px plus an 8 px gap before the label, and glyph and label are centred as
    // one group in the button.
    float gx = copyLinkRect.getCentreX() - (w + 26.0f) / 2.0f;
    const Rect copyGlyph (gx, copyLinkRect.getCentreY() - 9.0f, 18.0f, 18.0f);
    if (copied)
        ui::glyphCheck (g, copyGlyph, palette::ink);
    else
        ui::glyphCopy (g, copyGlyph, palette::ink);
    g.setColour (palette::ink);
    g.setFont (buttonFont);
    g.drawText (copyLabel.toLowerCase(), Rect (gx + 26.0f, copyLinkRect.getY(), w + 4.0f, 48.0f),
                Justification::centredLeft, false);

    shareRect = { X + 260.0f, Y + 142.0f, 124.0f, 48.0f };
    ui::drawButton (g, fonts, shareRect, ui::ButtonKind::Secondary, false, {}, palette::ink, 13.0f, false);
    w = EditorRules::textWidth (buttonFont, "Share");
    // Here the gap is 4 px, so the lead before the label is 22 px.
    gx = shareRect.getCentreX() - (w + 22.0f) / 2.0f;
    ui::glyphShare (g, { gx, shareRect.getCentreY() - 9.0f, 18.0f, 18.0f }, palette::ink);
    g.setColour (palette::ink);
    g.setFont (buttonFont);
    g.drawText ("share", Rect (gx + 22.0f, shareRect.getY(), w + 4.0f, 48.0f), Justification::centredLeft, false);

    // Privacy note with its lock.
    const auto noteFont = fonts.fig (fonts.regular, 13.0f);
    const juce::String note ("Private. Only people with the link can hear it.");
    w = EditorRules::textWidth (noteFont, note);
    // The lock is drawn by hand: an 11 x 6.5 body and a half-circle shackle. Lock and note are
    // centred together, with an 18 px lead for the lock.
    gx = X + 204.0f - (w + 18.0f) / 2.0f;
    g.setColour (palette::ink4);
    g.drawRoundedRectangle ({ gx + 1.5f, Y + 211.5f, 11.0f, 6.5f }, 2.0f, 1.4f);
    juce::Path shackle;
    // JUCE arc angles run clockwise from 12 o'clock, so -pi/2 to pi/2 sweeps from left to right
    // across the top of the body.
    shackle.addCentredArc (gx + 7.0f, Y + 211.5f, 3.9f, 3.9f, 0.0f, -pi / 2.0f, pi / 2.0f, true);
    g.strokePath (shackle, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setFont (noteFont);
    g.drawText (note.toLowerCase(), Rect (gx + 18.0f, Y + 204.0f, w + 4.0f, 16.0f), Justification::centredLeft, false);

    g.setColour (palette::line);
    g.drawLine (X + 24.0f, Y + 232.0f, X + 384.0f, Y + 232.0f, 1.0f);

    // Receiver-code toggle and, when expanded, the code box.
    advancedRect = { X + 24.0f, Y + 242.0f, 360.0f, 22.0f };
    // The toggle's hit box is the full 360 px row. Label and chevron are centred on it, with 18 px
    // allowed for the chevron.
    const juce::String toggle ("Advanced - code for the receiver plugin");
    w = EditorRules::textWidth (noteFont, toggle);
    const float tx = X + 204.0f - (w + 18.0f) / 2.0f;
    g.setColour (palette::ink4);
    g.setFont (noteFont);
    g.drawText (toggle.toLowerCase(), Rect (tx, Y + 246.0f, w + 4.0f, 16.0f), Justification::centredLeft, false);
    // c is 4 px past the text box. When collapsed the chevron goes there; when expanded, a
    // hand-stroked up caret replaces it.
    const float c = tx + w + 4.0f;
    if (advancedOpen)
        strokeOpen (g, { { c + 2.5f, Y + 256.0f }, { c + 7.0f, Y + 251.5f }, { c + 11.5f, Y + 256.0f } }, 1.8f);
    else
        ui::glyphChevron (g, { c, Y + 246.0f, 14.0f, 16.0f }, palette::ink4);

    if (advancedOpen)
    {
        // The code box exists only while expanded. When collapsed its rectangle is emptied, so
        // overlayClick's hitsLaidOut finds nothing.
        codeCopyRect = { X + 24.0f, Y + 274.0f, 360.0f, 44.0f };
        g.setColour (palette::cardAlt);
        g.fillRoundedRectangle (codeCopyRect, 11.0f);
        g.setColour (palette::line);
        g.drawRoundedRectangle ({ X + 24.5f, Y + 274.5f, 359.0f, 43.0f }, 11.0f, 1.0f);
        g.setColour (palette::ink2);
        g.setFont (fonts.mono (13.0f));
        // The join string is clipped to 270 px with an ellipsis. The copy action takes it from the
        // processor, not from this drawn text.
        g.drawText (processor.getShareJoinString(), Rect (X + 38.0f, Y + 274.0f, 270.0f, 44.0f),
                    Justification::centredLeft, true);
        const bool codeCopied = copiedFlashTicks > 0 && ! linkCopied;
        g.setColour (palette::blue);
        g.setFont (fonts.fig (fonts.semiBold, 11.5f));
        g.drawText (codeCopied ? "copied" : "copy", Rect (X + 334.0f, Y + 274.0f, 38.0f, 44.0f),
                    Justification::centredRight, false);
    }
    else
    {
        codeCopyRect = {};
    }

    // Stop sharing is anchored 62 px above the card's bottom. When the expanded card grows by 78
    // px, the button moves down by the same amount.
    stopSharingRect = { X + 24.0f, Y + H - 62.0f, 360.0f, 48.0f };
    g.setColour (palette::card);
    g.fillRoundedRectangle (stopSharingRect, 13.0f);
    g.setColour (palette::coralEdge);
    g.drawRoundedRectangle (stopSharingRect.reduced (0.75f), 13.0f, 1.5f);
    w = EditorRules::textWidth (buttonFont, "Stop sharing");
    // The 11 px coral square, a 19 px lead and the label are centred as one group.
    const float sx = stopSharingRect.getCentreX() - (w + 19.0f) / 2.0f;
    g.setColour (palette::coral);
    g.fillRoundedRectangle (sx, stopSharingRect.getCentreY() - 5.5f, 11.0f, 11.0f, 2.5f);
    g.setFont (buttonFont);
    g.drawText ("stop sharing", Rect (sx + 19.0f, stopSharingRect.getY(), w + 4.0f, 48.0f), Justification::centredLeft,
                false);
}

void KestrelixEditor::syncShareUrlText()
{
    // The link box exists only while the overlay is open; closing the overlay destroys the child
    // editor.
    if (! shareOverlayOpen)
    {
        shareUrlBox.reset();
        return;
    }

    if (shareUrlBox == nullptr)
    {
        // The box is created once per opening and its text is set only here. It therefore shows
        // the link as it was when the overlay opened.
        auto box = std::make_unique<juce::TextEditor>();
        box->setMultiLine (false, true);
        box->setReadOnly (true);
        box->setScrollbarsShown (false);
        box->setCaretVisible (false);
        // It is read-only, selects all on focus and keeps its pop-up menu, so the link can be
        // selected and copied. Transparent fills let the painted panel show through.
        box->setSelectAllWhenFocused (true);
        box->setPopupMenuEnabled (true);
        box->setFont (fonts.mono (13.0f));
        box->setJustification (Justification::centredLeft);
        for (auto id : { juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                         juce::TextEditor::focusedOutlineColourId, juce::TextEditor::shadowColourId })
            box->setColour (id, juce::Colours::transparentBlack);
        box->setColour (juce::TextEditor::textColourId, palette::ink2);
        box->setColour (juce::TextEditor::highlightColourId, palette::blue.withAlpha (0.45f));
        box->setColour (juce::TextEditor::highlightedTextColourId, palette::ink);
        box->setText (EditorRules::shownShareLink (processor.getShareWebLink()), false);
        shareUrlBox = std::move (box);
        addAndMakeVisible (*shareUrlBox);
    }

    const auto b = getLocalBounds();
    const int cx = b.getX() + b.getWidth() / 2, cy = b.getY() + b.getHeight() / 2;
    // off is half the card height (176 for 352, 215 for 430), so cy - off is the card top used by
    // overlayCard. The box lands at card top + 88 and card x + 35, inside the panel at Y + 84. For
    // a 452 x 478 editor with advanced collapsed, that is y 151 and x 57.
    const int off = advancedOpen ? 215 : 176;
    shareUrlBox->setBounds (cx - 169, cy - off + 88, 338, 38);
}

void KestrelixEditor::drawAccountPop (juce::Graphics& g)
{
    // The pop-up hangs from the chip. The chip rectangle is empty when signed out, so nothing is
    // drawn then.
    if (chipRect.isEmpty())
        return;

    // The pop-up is right-aligned with the chip, 8 px below it. Its 163 px height fits the header
    // and two 38 px rows with 8 px to spare (79 + 38 + 38 + 8).
    popRect = { chipRect.getRight() - 280.0f, chipRect.getBottom() + 8.0f, 280.0f, 163.0f };
    const float px = popRect.getX(), py = popRect.getY();
    drawCachedShadow (g, popShadow, popShadowFor, getLocalBounds(), popRect, 14.0f, palette::popShadow, 22, 12);
    g.setColour (palette::card);
    g.fillRoundedRectangle (popRect, 14.0f);
    g.setColour (palette::popBorder);
    g.drawRoundedRectangle (popRect.reduced (0.25f), 14.0f, 0.5f);

    const auto name = shownName(), email = shownEmail(), avatar = shownAvatar();
    const Rect picture (px + 17.0f, py + 18.0f, 40.0f, 40.0f);
    // Without avatar text the pop-up uses its own avatar colours rather than drawAvatar's blue
    // fallback.
    if (avatar.isNotEmpty())
    {
        drawAvatar (g, picture, name, email, avatar);
    }
    else
    {
        g.setColour (palette::avatarGround);
        g.fillEllipse (picture);
        g.setColour (palette::avatarInk);
        g.setFont (fonts.fig (fonts.semiBold, 18.0f));
        g.drawText (EditorRules::initialOf (name, email), picture, Justification::centred, false);
    }

    g.setColour (palette::ink);
    g.setFont (fonts.fig (fonts.semiBold, 14.0f));
    // Name and email are clipped to 194 px with an ellipsis.
    g.drawText (name.isNotEmpty() ? name : juce::String ("your account"), Rect (px + 69.0f, py + 20.0f, 194.0f, 18.0f),
                Justification::centredLeft, true);
    g.setColour (palette::ink55);
    g.setFont (fonts.fig (fonts.regular, 12.5f));
    g.drawText (email, Rect (px + 69.0f, py + 39.0f, 194.0f, 16.0f), Justification::centredLeft, true);

    g.setColour (palette::popDiv);
    g.fillRect (Rect (px + 12.0f, py + 72.0f, 256.0f, 1.0f));

    // popClick and mouseMove test these two rectangles, and they are rebuilt each time the pop-up
    // paints.
    popStudioRect = { px + 8.0f, py + 79.0f, 264.0f, 38.0f };
    popSignOutRect = { px + 8.0f, py + 117.0f, 264.0f, 38.0f };

    // Draws one row: an optional hover background, a 17 px icon 9 px in and the label 37 px in.
    // studio picks the grid icon; otherwise the sign-out glyph is used.
    const auto row = [&] (Rect r, bool hover, const char* label, bool studio)
    {
        if (hover)
        {
            g.setColour (palette::popHover);
            g.fillRoundedRectangle (r, 9.0f);
        }
        const Rect icon (r.getX() + 9.0f, r.getCentreY() - 8.5f, 17.0f, 17.0f);
        if (studio)
        {
            // Four rounded squares on a 24-unit grid scaled to 17 px.
            g.setColour (palette::ink55);
            for (auto offset : { juce::Point<float> (2.833333f, 2.833333f), { 9.208333f, 2.833333f }, { 2.833333f, 9.208333f }, { 9.208333f, 9.208333f } })
                g.drawRoundedRectangle ({ icon.getX() + offset.x, icon.getY() + offset.y, 4.958333f, 4.958333f },
                                        1.133333f, 1.204167f);
        }
        else
        {
            ui::glyphSignOut (g, icon, palette::ink55);
        }
        g.setColour (palette::ink);
        g.setFont (fonts.fig (fonts.regular, 13.0f));
        // The label width is clamped so it is never negative for narrow rows.
        g.drawText (label, Rect (r.getX() + 37.0f, r.getY(), std::max (0.0f, r.getWidth() - 37.0f), r.getHeight()),
                    Justification::centredLeft, false);
    };
    row (popStudioRect, hoverPopStudio, "open studio", true);
    row (popSignOutRect, hoverPopSignOut, "sign out", false);
}
} // namespace kestrelix
