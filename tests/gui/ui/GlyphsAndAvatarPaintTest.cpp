/*
 * Draws each glyph, the initial avatar and the cropped avatar picture on a Canvas, then checks
 * where ink must and must not fall, how far it spreads, whose colour it takes and how it is
 * centred or clipped. The Glyph pointer type lets one table drive all six glyph functions through
 * the same call.
 */
#include "Canvas.h"

#include "common/ui/Avatar.h"
#include "common/ui/Glyphs.h"

#include <vector>

namespace kestrelix::ui
{
namespace
{
    using test::Canvas;
    using Glyph = void (*) (juce::Graphics&, juce::Rectangle<float>, juce::Colour);

    // Each glyph centred in a 40 x 40 box at (0, 0): its size x size grid starts
    // at (20 - size / 2, 20 - size / 2). Points are on the grid.
    TEST (Glyphs, StrokesWhereTheShapeRunsAndNothingElsewhere)
    {
        // A grid position in the glyph's own size x size units, before the box origin is added.
        struct Point
        {
            float x, y;
        };
        struct Case
        {
            const char* name;
            Glyph glyph;
            float size;
            // Points that must carry ink; `clear` lists points inside the grid that must stay
            // untouched.
            std::vector<Point> ink;
            std::vector<Point> clear;
        };
        // The sign-out points are given on a 24-unit grid and scaled by this factor into its 17 px
        // box.
        const float s = 17.0f / 24.0f; // sign-out grid
        const Case cases[] = {
            { "pencil", glyphPencil, 14, { { 1.5f, 11 }, { 5.5f, 5.75f }, { 10.85f, 2.85f }, { 2.75f, 12.5f } }, { { 4, 9 }, { 12, 12 } } },
            { "check", glyphCheck, 16, { { 3.65f, 11 }, { 10.15f, 8 }, { 14.5f, 3 } }, { { 8, 13 }, { 3, 3 } } },
            { "copy", glyphCopy, 16, { { 0, 5 }, { 5, 0 }, { 15, 9.5f }, { 9.5f, 15 }, { 10.5f, 2 } }, { { 9.5f, 9.5f }, { 2, 13.5f } } },
            { "share", glyphShare, 16, { { 8, 6 }, { 6.3f, 2.6f }, { 8, 14.5f }, { 2, 11 }, { 14, 11 } }, { { 5, 11 }, { 11, 11 } } },
            { "chevron", glyphChevron, 12, { { 6, 8.5f }, { 3.75f, 6.25f }, { 8.25f, 6.25f } }, { { 6, 4 }, { 6, 11.5f } } },
            { "sign out", glyphSignOut, 17, { { 10 * s, 12 * s }, { 19 * s, 12 * s }, { 14 * s, 5 * s }, { 6.75f * s, 10.25f * s } }, { { 17 * s, 12 * s }, { 8 * s, 5 * s } } },
        };
        for (const auto& c : cases)
        {
            Canvas canvas (40, 40);
            c.glyph (canvas.g, { 0, 0, 40, 40 }, palette::ink);
            // For the 14 px pencil the origin is 20 - 7 = 13, so its point (1.5, 11) is checked at
            // pixel (14, 24) after truncation.
            const auto origin = 20.0f - c.size / 2.0f;
            SCOPED_TRACE (c.name);
            // A brightness threshold of 0.25, below inked's default of 0.3, accepts thin
            // anti-aliased strokes.
            for (const auto& p : c.ink)
                EXPECT_TRUE (canvas.inked (int (origin + p.x), int (origin + p.y), 0.25f))
                    << "ink at (" << p.x << ", " << p.y << ")";
            for (const auto& p : c.clear)
                EXPECT_TRUE (canvas.is (int (origin + p.x), int (origin + p.y), juce::Colours::transparentBlack))
                    << "clear at (" << p.x << ", " << p.y << ")";
            // The whole glyph stays in its box (plus half a stroke and smoothing).
            const auto ink = canvas.inkBounds ({ 0, 0, 40, 40 });
            // Ink may spread at most 2 px beyond the grid on either side.
            EXPECT_GE (ink.getX(), int (origin) - 2);
            EXPECT_LE (ink.getRight(), int (origin + c.size) + 2);
            // The colour is the caller's.
            Canvas tinted (40, 40);
            c.glyph (tinted.g, { 0, 0, 40, 40 }, palette::coral);
            // Drawing in coral must produce coral pixels and none close to ink, within a summed
            // tolerance of 30.
            EXPECT_GT (tinted.count ({ 0, 0, 40, 40 }, palette::coral, 30), 0);
            EXPECT_EQ (tinted.count ({ 0, 0, 40, 40 }, palette::ink, 30), 0);
        }
    }

    TEST (Glyphs, CentredInWhateverBoundsTheyGet)
    {
        Canvas canvas (100, 60);
        glyphCheck (canvas.g, { 30, 10, 60, 40 }, palette::ink);
        const auto ink = canvas.inkBounds ({ 0, 0, 100, 60 });
        // Grid origin (30 + 22, 10 + 12); the check spans x 1.5..14.5, y 3..13.
        EXPECT_NEAR (ink.getX(), 52 + 1.5 - 1.05, 1.5);
        EXPECT_NEAR (ink.getRight(), 52 + 14.5 + 1.05, 1.5);
        EXPECT_NEAR (ink.getY(), 22 + 3 - 1.05, 1.5);
    }

    TEST (DrawBoardAvatar, WhiteDiscWithADarkInitial)
    {
        const Fonts fonts;
        Canvas withInitial (40, 40), empty (40, 40);
        drawBoardAvatar (withInitial.g, fonts, { 10, 10, 20, 20 }, "M");
        drawBoardAvatar (empty.g, fonts, { 10, 10, 20, 20 }, {});
        for (const auto* canvas : { &withInitial, &empty })
        {
            // (20, 11) is just inside the top of the 20 px disc and (10, 10) is its bounding
            // corner, outside the circle, for both the initial and the empty name.
            EXPECT_TRUE (canvas->is (20, 11, palette::avatarGround));
            EXPECT_TRUE (canvas->is (10, 10, juce::Colours::transparentBlack)); // outside the circle
        }
        // More than 4 dark pixels in the central 12 px square with an initial and none without,
        // within a summed tolerance of 60.
        EXPECT_GT (withInitial.count ({ 14, 14, 12, 12 }, palette::avatarInk, 60), 4);
        EXPECT_EQ (empty.count ({ 14, 14, 12, 12 }, palette::avatarInk, 60), 0);
        // The 9 px initial stays small.
        const auto dark = withInitial.inkBounds ({ 14, 14, 12, 12 });
        EXPECT_LE (dark.getHeight(), 12);
    }

    TEST (DrawAvatarPicture, CoversTheCircleCentred)
    {
        // A 2:1 picture, red left half and blue right half: covering a square
        // shows its middle, half red and half blue.
        juce::Image picture (juce::Image::RGB, 80, 40, false);
        picture.clear ({ 0, 0, 40, 40 }, juce::Colours::red);
        picture.clear ({ 40, 0, 40, 40 }, juce::Colours::blue);

        Canvas canvas (100, 60);
        drawAvatarPicture (canvas.g, { 10, 10, 40, 40 }, picture);
        // Covering scales the 80 x 40 picture to 80 x 40 and crops its middle 40 columns, source x
        // 20..60: dest x 10..30 shows red and 30..50 blue.
        EXPECT_TRUE (canvas.is (20, 30, juce::Colours::red));
        EXPECT_TRUE (canvas.is (40, 30, juce::Colours::blue));
        // (11, 11) and (49, 49) are inside the 40 px square but outside its inscribed circle.
        EXPECT_TRUE (canvas.is (11, 11, juce::Colours::transparentBlack)); // clipped to the circle
        EXPECT_TRUE (canvas.is (49, 49, juce::Colours::transparentBlack));

        // A null picture draws nothing.
        Canvas none (100, 60);
        // A default-constructed Image is null, and the canvas must stay all page colour.
        drawAvatarPicture (none.g, { 10, 10, 40, 40 }, {});
        EXPECT_TRUE (none.inkBounds ({ 0, 0, 100, 60 }).isEmpty());
    }
} // namespace
} // namespace kestrelix::ui
