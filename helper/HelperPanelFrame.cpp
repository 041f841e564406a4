// The panel's frame: window height per screen, paint order, the cached card
// shadow, the header and the staging field layout.
#include "ExpiryChoices.h"
#include "HelperPanel.h"
#include "PanelDrawing.h"
#include "Trace.h"

namespace kestrelix
{
using namespace ui;

namespace
{
    constexpr int settingsHeight = 484; // the count line ends 430 below the card top
}

// Precedence: the first intro beat gives 456 and later beats 388. Settings give 656 over a staged
// file or 484 otherwise. A staged file gives 656, the signed-in idle screen 352 and the signed-out
// screen 656.
int HelperPanel::desiredH() const
{
    if (introBeat == 1)
        return 456;
    if (introBeat > 1)
        return 388;
    // The settings rows reach 430 below the card top: the idle window's 352
    // would cut off the toggles, so settings get their own height (never less
    // than a staged file's window, which they sit over).
    const bool staged = stagedFile.existsAsFile() || snapFace;
    if (settingsOpen)
        return staged ? 656 : settingsHeight;
    if (staged)
        return 656;
    return signedIn() ? 352 : 656;
}

// The high-resolution millisecond counter by default. The pointer is static, so a replacement
// affects every panel.
double (*HelperPanel::paintClock)() = []
{ return juce::Time::getMillisecondCounterHiRes(); };

HelperPanel::Sections& HelperPanel::sections()
{
    // One set of sections shared by all panels; paint clears it at its start.
    static Sections s;
    return s;
}

juce::String HelperPanel::PaintTimer::slowLine (double totalMs, const Sections& s)
{
    // Written as a negation so a NaN total is also not slow. Exactly 20 ms is not slow either.
    if (! (totalMs > 20.0))
        return {};
    // Example: 23.46 ms gives "slow paint 23.5ms" followed by the four sections, each with one
    // decimal.
    return "slow paint " + juce::String (totalMs, 1) + "ms" + "  [shadow " + juce::String (s.shadow, 1) + " | panel "
           + juce::String (s.panel, 1) + " | header " + juce::String (s.header, 1) + " | body "
           + juce::String (s.body, 1) + "]";
}

HelperPanel::PaintTimer::~PaintTimer()
{
    // Elapsed time runs from the start value given to the constructor to the clock's reading when
    // the timer goes out of scope.
    const auto line = slowLine (paintClock() - start, sections());
    if (line.isNotEmpty())
        kxtrace::log (line);
}

void HelperPanel::resized()
{
    layoutFields();
}

// The shadow is rendered once into an image in physical pixels and reused until the card rectangle
// or the pixel scale changes. Example: 400 by 700 bounds at scale 2 give an 800 by 1400 image,
// drawn back at a scale of 0.5.
void HelperPanel::paintShadow (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Rectangle<float> card)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (! shadowImage.isValid() || card != shadowRect || ! juce::approximatelyEqual (scale, shadowScale))
    {
        shadowRect = card;
        shadowScale = scale;
        // jmax keeps the image at least 1 pixel per side when the bounds are empty.
        shadowImage = juce::Image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt (bounds.getWidth() * scale)),
                                   juce::jmax (1, juce::roundToInt (bounds.getHeight() * scale)), true);
        juce::Graphics sg (shadowImage);
        sg.addTransform (juce::AffineTransform::scale (scale));
        juce::Path path;
        path.addRoundedRectangle (card, 24.0f);
        juce::DropShadow (juce::Colour (0xB3000000u), 30, { 0, 10 }).drawForPath (sg, path);
    }
    g.drawImageTransformed (shadowImage, juce::AffineTransform::scale (1.0f / shadowScale));
}

void HelperPanel::paint (juce::Graphics& g)
{
    const auto now = paintClock;
    const double start = now();
    auto& s = sections();
    s = {};
    // Runs first, so a layer left from another screen is closed before this paint rewrites the hit
    // rectangles.
    closeUndrawnLayers();

    const auto bounds = getLocalBounds().toFloat();
    // An 18-pixel margin on every side holds the shadow; the card is clamped to zero size in a
    // tiny window.
    const juce::Rectangle<float> card (bounds.getX() + 18.0f, bounds.getY() + 18.0f,
                                       juce::jmax (bounds.getWidth() - 36.0f, 0.0f),
                                       juce::jmax (bounds.getHeight() - 36.0f, 0.0f));
    double t = now();
    paintShadow (g, bounds, card);
    s.shadow += now() - t;

    t = now();
    g.setColour (palette::cardGround);
    g.fillRoundedRectangle (card, 24.0f);
    g.setColour (palette::cardEdge);
    g.drawRoundedRectangle ({ card.getX() + 0.5f, card.getY() + 0.5f, juce::jmax (card.getWidth() - 1.0f, 0.0f),
                              juce::jmax (card.getHeight() - 1.0f, 0.0f) },
                            24.0f, 1.0f);
    s.panel += now() - t;

    t = now();
    headerRect = { card.getX(), card.getY(), card.getWidth(), 56.0f };
    drawWordmark (g, fonts, card, card.getY() + 21.0f, 16.0f);
    drawChip (g, card);
    drawBackLink (g, card);
    drawClose (g, card);
    s.header += now() - t;

    t = now();
    const float x = card.getX() + 22.0f, w = card.getWidth() - 44.0f;
    bool withFooter = true, staging = false;
    // Screen precedence: intro, settings, signed out (unless snapFace), a staged file or snapFace,
    // then idle. Only staging and idle get the footer.
    if (introBeat > 0)
    {
        paintIntro (g, card, x, w);
        withFooter = false;
    }
    else if (settingsOpen)
    {
        paintSettings (g, card, x, w);
        withFooter = false;
    }
    else if (! signedIn() && ! snapFace)
    {
        paintSignedOut (g, card, x, w);
        withFooter = false;
    }
    else if (stagedFile.existsAsFile() || snapFace)
    {
        paintStaging (g, card, x, w, card.getRight() - 22.0f);
        staging = true;
    }
    else
        paintIdle (g, card, x, w);

    // Off the staging screen the editors are hidden and the staging hit rectangles are emptied, so
    // they take no clicks meant for what is drawn.
    if (! staging)
        hideStagingFields();

    if (withFooter)
    {
        g.setColour (palette::ink4);
        g.setFont (fonts.fig (fonts.medium, 11.0f));
        g.drawText ("by quillon audio", juce::Rectangle<float> (x, card.getBottom() - 30.0f, w, 14.0f),
                    juce::Justification::centred, false);
    }
    // The confirmation dims the fields: they take no typing under it.
    for (auto* editor : { titleEditor.get(), messageEditor.get(), pinEditor.get() })
        editor->setReadOnly (dlConfirmOpen);
    // The pop-ups go over the text editors too: paintOverChildren draws them.
    overlayScreen = withFooter;
    s.body += now() - t;
    // Kept so paintOverChildren can date the timing back to the start of this paint.
    paintMs = now() - start;
}

void HelperPanel::paintOverChildren (juce::Graphics& g)
{
    // One paint is timed as paint plus the pop-ups drawn here; the text
    // fields painted in between are not the panel's own drawing.
    const PaintTimer timer (paintClock() - paintMs);
    if (! overlayScreen || (! accountPopOpen && ! dlConfirmOpen))
        return;
    const double t = paintClock();
    const auto bounds = getLocalBounds().toFloat();
    // The same card geometry as paint, so the pop-ups line up with the card.
    const juce::Rectangle<float> card (bounds.getX() + 18.0f, bounds.getY() + 18.0f,
                                       juce::jmax (bounds.getWidth() - 36.0f, 0.0f),
                                       juce::jmax (bounds.getHeight() - 36.0f, 0.0f));
    if (accountPopOpen)
        paintPop (g, card);
    if (dlConfirmOpen)
        paintDlConfirm (g, card);
    sections().body += paintClock() - t;
}

void HelperPanel::hideStagingFields()
{
    for (auto* editor : { titleEditor.get(), messageEditor.get(), pinEditor.get() })
        editor->setVisible (false);
    // Emptied rectangles contain no point, so these controls stop taking clicks.
    for (auto* r : { &expiryRect, &statusRect, &getLinkRect, &sendAnotherRect, &shareRect, &waveRect, &playRect,
                     &downloadLabelRect, &downloadToggleRect, &downloadStateRect })
        *r = {};
}

//==============================================================================
void HelperPanel::drawChip (juce::Graphics& g, juce::Rectangle<float> card)
{
    // Cleared first, so a hidden chip leaves no clickable area behind.
    chipRect = {};
    if (! signedIn() && ! snapFace)
        return;
    chipRect = { card.getRight() - 92.0f, card.getY() + 15.0f, 30.0f, 30.0f };
    if (chipHover || accountPopOpen)
    {
        g.setColour (palette::popHover);
        g.fillEllipse (chipRect.expanded (4.0f));
    }
    paintAvatar (g, chipRect, client.getDisplayName(), client.getEmail(), client.getAvatar());
}

void HelperPanel::drawBackLink (juce::Graphics& g, juce::Rectangle<float> card)
{
    backLinkRect = {};
    // Shown in settings as "back", or to a signed-in user (or a snap face) as "studio".
    if (! settingsOpen && ! signedIn() && ! snapFace)
        return;
    const juce::String label = settingsOpen ? "back" : "studio";
    const auto font = fonts.fig (fonts.semiBold, 14.0f);
    const float tw = glyphWidth (font, label);
    // The width is 13 for the chevron, then the text, then 10 of padding.
    backLinkRect = { card.getX() + 20.0f, card.getY() + 15.0f, 13.0f + tw + 10.0f, 30.0f };
    const auto r = backLinkRect;
    g.setColour (backLinkHover ? palette::ink : palette::ink3);
    const float cy = r.getY() + r.getHeight() / 2.0f;
    juce::Path chevron;
    chevron.startNewSubPath (r.getX() + 8.0f, cy - 5.0f);
    chevron.lineTo (r.getX() + 4.0f, cy);
    chevron.lineTo (r.getX() + 8.0f, cy + 5.0f);
    g.strokePath (chevron, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setFont (font);
    g.drawText (label, juce::Rectangle<float> (r.getX() + 13.0f, r.getY(), tw + 4.0f, 30.0f),
                juce::Justification::centredLeft, false);
}

void HelperPanel::drawClose (juce::Graphics& g, juce::Rectangle<float> card)
{
    closeRect = { card.getRight() - 52.0f, card.getY() + 15.0f, 30.0f, 30.0f };
    const auto r = closeRect;
    if (closeHover)
    {
        g.setColour (palette::popHover);
        g.fillEllipse (r.expanded (2.0f));
    }
    juce::Path cross;
    cross.startNewSubPath (r.getX() + 9.5f, r.getY() + 9.5f);
    cross.lineTo (r.getX() + 20.5f, r.getY() + 20.5f);
    cross.startNewSubPath (r.getX() + 20.5f, r.getY() + 9.5f);
    cross.lineTo (r.getX() + 9.5f, r.getY() + 20.5f);
    g.setColour (closeHover ? palette::ink : palette::ink3);
    g.strokePath (cross, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void HelperPanel::paintAvatar (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& name,
                               const juce::String& email, const juce::String& avatar)
{
    // The cache bounds the text and the picture's size and decodes each text once.
    const auto& picture = avatarCache.imageFor (avatar);
    if (picture.isValid())
    {
        drawAvatarPicture (g, r, picture);
        return;
    }
    g.setColour (palette::blue);
    g.fillEllipse (r);
    const juce::String source = name.isNotEmpty() ? name : email;
    const juce::String initial = source.isNotEmpty() ? source.substring (0, 1).toUpperCase() : juce::String ("?");
    g.setColour (palette::ink);
    // The larger initial is used only for avatars at least 36 pixels tall.
    g.setFont (fonts.fig (fonts.semiBold, r.getHeight() >= 36.0f ? 16.0f : 13.0f));
    g.drawText (initial, r, juce::Justification::centred, false);
}

//==============================================================================
void HelperPanel::layoutFields()
{
    // Returns early while the editors do not exist yet.
    if (titleEditor == nullptr)
        return;
    const auto bounds = getLocalBounds().toFloat();
    // The local bounds start at 0, so this card matches the one paint draws.
    const juce::Rectangle<float> card (18.0f, 18.0f, juce::jmax (bounds.getWidth() - 36.0f, 0.0f),
                                       juce::jmax (bounds.getHeight() - 36.0f, 0.0f));
    const float x = card.getX() + 22.0f, w = card.getWidth() - 44.0f;
    const auto label = fonts.fig (fonts.regular, 13.0f);

    // The rows stack down from the card. With the card top at 18, the title sits at 286, the
    // message at 347, the expiry and pin row at 412 and the downloads row at 468.
    titleRect = { x, card.getY() + 268.0f, w, 49.0f };
    messageRect = { x, titleRect.getY() + 49.0f + 12.0f, w, 47.0f };
    const float rowY = messageRect.getY() + 47.0f + 18.0f;
    expiryLabelRect = { x + 8.0f, rowY, glyphWidth (label, "disappears in"), 38.0f };
    // The index is clamped to 0–3 before kExpiry is read.
    const juce::String expiryText = kExpiry[(size_t) juce::jlimit (0, 3, expiryIdx)].label;
    // The expiry button fits its label plus room for padding and the arrow, but is never narrower
    // than 82.
    expiryRect = { expiryLabelRect.getRight() + 9.0f, rowY + 2.0f,
                   juce::jmax (glyphWidth (fonts.fig (fonts.semiBold, 14.0f), expiryText) + 24.0f + 17.0f, 82.0f),
                   34.0f };
    pinLabelRect = { expiryRect.getRight() + 9.0f, rowY, glyphWidth (label, "pin"), 38.0f };
    const float pinX = pinLabelRect.getRight() + 9.0f;
    // The pin field takes the rest of the row, with a minimum of 64.
    pinRect = { pinX, rowY, juce::jmax (x + w - pinX, 64.0f), 38.0f };
    const float row2Y = rowY + 38.0f + 18.0f;
    downloadLabelRect = { x + 8.0f, row2Y, glyphWidth (label, "downloads"), 16.0f };
    downloadToggleRect = { downloadLabelRect.getRight() + 9.0f, row2Y, 26.0f, 16.0f };
    const float stateX = downloadToggleRect.getX() + 26.0f + 9.0f;
    downloadStateRect = { stateX, row2Y, x + w - stateX, 16.0f };
    // Sits 93 above the card bottom, and 55 higher once the link is ready.
    getLinkRect = { x, card.getBottom() - 93.0f - (ready ? 55.0f : 0.0f), w, 46.0f };

    auto place = [] (juce::TextEditor& editor, juce::Rectangle<float> r)
    {
        // Each editor sits 2 pixels inside its rectangle on every side, rounded to whole pixels.
        editor.setBounds (juce::Rectangle<float> (r.getX() + 2.0f, r.getY() + 2.0f, juce::jmax (r.getWidth() - 4.0f, 0.0f),
                                                  juce::jmax (r.getHeight() - 4.0f, 0.0f))
                              .toNearestInt());
    };
    place (*titleEditor, titleRect);
    place (*messageEditor, messageRect);
    place (*pinEditor, pinRect);
}
} // namespace kestrelix
