/*
 * Paints buttons, board buttons and board fields onto small Canvas images and checks chosen pixels
 * against palette colours laid over the page colour. Every case draws into a fresh Canvas, so a
 * pixel that `is` transparentBlack is one the painter left untouched. Table-driven cases use
 * SCOPED_TRACE so that a failure names its kind, hover, dimmed or focused setting.
 */
#include "Canvas.h"

#include "common/ui/BoardField.h"
#include "common/ui/Buttons.h"
#include "common/ui/Glyphs.h"

namespace kestrelix::ui
{
namespace
{
    using test::Canvas;

    TEST (DrawButton, BodyByKindAndHover)
    {
        const Fonts fonts;
        struct Case
        {
            ButtonKind kind;
            bool hover;
            juce::Colour body;
            juce::Colour edge; // the outline, for the card body
        };
        // Each row gives the expected body fill and outline; a kind cast from 3 is expected to
        // paint exactly like Secondary, hovered or not.
        const Case cases[] = {
            { ButtonKind::Primary, false, palette::blue, palette::blue },
            { ButtonKind::Primary, true, palette::blueHover, palette::blueHover },
            { ButtonKind::Danger, false, palette::coral, palette::coral },
            { ButtonKind::Danger, true, palette::coralPress, palette::coralPress },
            { ButtonKind::Secondary, false, palette::card, palette::line },
            { ButtonKind::Secondary, true, palette::cardAlt, palette::lineHover },
            { static_cast<ButtonKind> (3), false, palette::card, palette::line },
            { static_cast<ButtonKind> (3), true, palette::cardAlt, palette::lineHover },
        };
        for (const auto& c : cases)
        {
            Canvas canvas (160, 60);
            drawButton (canvas.g, fonts, { 10, 10, 120, 40 }, c.kind, c.hover, "Go", palette::green, 12, false);
            SCOPED_TRACE (testing::Message() << "kind " << int (c.kind) << " hover " << c.hover);
            // (20, 30) lies inside the 10..130 by 10..50 body, well left of the centred "Go"
            // label, so only the body fill shows there.
            EXPECT_TRUE (canvas.is (20, 30, c.body));
            // The tolerance of 12 per channel allows for a partly covered edge pixel.
            EXPECT_TRUE (canvas.is (10, 30, c.edge, 12)); // 1.5 px outline from x = 10 to 11.5
            // x = 5 is left of the rect, so nothing may be painted there.
            EXPECT_TRUE (canvas.is (5, 30, juce::Colours::transparentBlack));
        }
    }

    TEST (DrawButton, OnlySecondaryTakesTheCallersTextColour)
    {
        const Fonts fonts;
        // A box inside the 10..150 button that covers the centred label; counts use Canvas's
        // default summed-channel tolerance of 40.
        const juce::Rectangle<int> label { 40, 14, 80, 32 };
        for (const int kind : { 0, 1, 2, 3 })
        {
            Canvas canvas (160, 60);
            drawButton (canvas.g, fonts, { 10, 10, 140, 40 }, static_cast<ButtonKind> (kind), false, "Listen",
                        palette::green, 12, false);
            const auto green = canvas.count (label, palette::green);
            const auto white = canvas.count (label, palette::ink);
            SCOPED_TRACE (testing::Message() << "kind " << kind);
            // Only kind 2 is expected to use the passed colour; every other kind, including 3,
            // draws its label in palette::ink.
            if (kind == 2)
            {
                EXPECT_GT (green, 15);
                EXPECT_EQ (white, 0);
            }
            else
            {
                EXPECT_EQ (green, 0);
                EXPECT_GT (white, 15);
            }
        }
    }

    TEST (DrawButton, GlowShadesBelowAPrimaryButtonOnly)
    {
        const Fonts fonts;
        for (const bool glow : { false, true })
        {
            Canvas canvas (160, 80);
            drawButton (canvas.g, fonts, { 20, 10, 120, 38 }, ButtonKind::Primary, false, {}, palette::ink, 12, glow);
            // Below the body, where the shadow falls 7 px down.
            const auto below = canvas.at (80, 52);
            // (80, 52) is 4 px below the body's bottom at 48: with glow it must be clearly bluer
            // than the page, and without it untouched.
            if (glow)
                EXPECT_GT (below.getBlue(), palette::page.getBlue() + 10);
            else
                EXPECT_TRUE (canvas.is (80, 52, juce::Colours::transparentBlack));
        }
    }

    TEST (DrawBoardButton, SizedToItsLabelAndDrawnLowerCase)
    {
        const Fonts fonts;
        Canvas drawn (300, 60), lower (300, 60), upper (300, 60);
        const auto rect = drawBoardButton (drawn.g, fonts, 12, 8, "GO LIVE", ButtonKind::Primary, false, false,
                                           palette::ink);
        // The returned rect starts at the given (12, 8), is 38 px tall and as wide as
        // boardButtonWidth reports for the same label.
        EXPECT_EQ (rect, juce::Rectangle<float> (12, 8, boardButtonWidth (fonts, "GO LIVE"), 38));
        EXPECT_TRUE (drawn.is (16, 27, palette::blue));
        // The pixel 2 px past the returned right edge is untouched, so the painted body is no
        // wider than the rect.
        EXPECT_TRUE (drawn.is (int (rect.getRight()) + 2, 27, juce::Colours::transparentBlack));

        // The same body with the label set by hand, once in each case.
        for (auto* canvas : { &lower, &upper })
        {
            // Repaints the same body with an empty label, then draws the text by hand in bold 15
            // so only the label's case differs.
            drawButton (canvas->g, fonts, rect, ButtonKind::Primary, false, {}, palette::ink, 12, false);
            canvas->g.setColour (palette::ink);
            canvas->g.setFont (fonts.fig (fonts.bold, 15));
            canvas->g.drawText (canvas == &lower ? "go live" : "GO LIVE", rect, juce::Justification::centred, false);
        }
        // Counts pixels anywhere on the 300 x 60 canvas that differ from the drawBoardButton
        // result.
        const auto differing = [&drawn] (const Canvas& other)
        {
            int count = 0;
            for (int y = 0; y < 60; ++y)
                for (int x = 0; x < 300; ++x)
                    count += drawn.at (x, y) != other.at (x, y) ? 1 : 0;
            return count;
        };
        // Zero differences against "go live" and more than 50 against "GO LIVE" show the label is
        // drawn lower-cased.
        EXPECT_EQ (differing (lower), 0);
        EXPECT_GT (differing (upper), 50);
    }

    TEST (DrawBoardField, LabelValueChevronAndUnderline)
    {
        const Fonts fonts;
        struct Case
        {
            bool dimmed, focused;
        };
        for (const auto& c : { Case { false, false }, Case { false, true }, Case { true, false }, Case { true, true } })
        {
            Canvas canvas (280, 70);
            const auto bottom = drawBoardField (canvas.g, fonts, 10, 5, 250, "Name", "Studio A", c.dimmed, true,
                                                palette::ink, c.focused);
            SCOPED_TRACE (testing::Message() << "dimmed " << c.dimmed << " focused " << c.focused);
            // With y = 5 the underline row is 55, and the returned bottom of 56 is one row below
            // it.
            EXPECT_FLOAT_EQ (bottom, 56.0f);
            // Dimmed fields are expected at 0.55 of full opacity for underline, chevron and value.
            const auto alpha = c.dimmed ? 0.55f : 1.0f;
            // Underline: the row at y + 22 + 28.
            EXPECT_TRUE (canvas.is (100, 55, (c.focused ? palette::inkLabel : palette::hairline).withMultipliedAlpha (alpha)));
            // Caption ink in the 16 px label row, value ink in the 20 px value row.
            EXPECT_GT (canvas.inkBounds ({ 10, 5, 100, 16 }).getHeight(), 6);
            EXPECT_GT (canvas.inkBounds ({ 10, 27, 200, 20 }).getHeight(), 8);
            // Chevron in (x + width - 11, y + 26, 12, 12): its point at (6, 8.5).
            EXPECT_TRUE (canvas.is (255, 39, palette::glyphQuiet.withMultipliedAlpha (alpha), 40));
            // The brightest value pixel shows the dimming.
            float brightest = 0.0f;
            for (int y = 27; y < 47; ++y)
                for (int x = 10; x < 200; ++x)
                    brightest = juce::jmax (brightest, canvas.at (x, y).getPerceivedBrightness());
            // The brightest pixel of the 20 px value row must match ink at the chosen alpha over
            // the page within 0.03.
            EXPECT_NEAR (brightest, Canvas::over (palette::ink.withMultipliedAlpha (alpha)).getPerceivedBrightness(), 0.03f);
        }
    }

    TEST (DrawBoardField, WithoutLabelTheValueStartsAtTheTop)
    {
        const Fonts fonts;
        Canvas canvas (280, 40);
        // Without a caption the field starting at y = 2 ends at 31, 29 px tall against 51 for a
        // captioned field: 22 px shorter.
        EXPECT_FLOAT_EQ (drawBoardField (canvas.g, fonts, 10, 2, 250, {}, "Studio A", false, false, palette::ink, false),
                         31.0f);
        const auto ink = canvas.inkBounds ({ 0, 0, 280, 25 });
        EXPECT_GE (ink.getY(), 2);
        EXPECT_LE (ink.getBottom(), 22);
        EXPECT_TRUE (canvas.is (100, 30, palette::hairline));
    }
} // namespace
} // namespace kestrelix::ui
