#include "Canvas.h"

#include "common/ui/LevelPainters.h"
#include "common/ui/Wordmark.h"

namespace kestrelix::ui
{
namespace
{
    using test::Canvas;

    // Well (0, 0, 200, 60): cy = 30, amp = 58 / 2 - 8 = 21, points from x = 8 to
    // 192; five points lie 46 px apart.
    TEST (DrawBoardWell, SmoothedMirroredEnvelope)
    {
        const float levels[] = { 0, 0, 1, 0, 0 };
        Canvas canvas (200, 60);
        drawBoardWell (canvas.g, { 0, 0, 200, 60 }, levels, 5, WellMode::Resting);

        // Middle point: 0.5 ^ 0.65 of amp (13.4 px) above and below the centre.
        const auto peak = 21.0f * std::pow (0.5f, 0.65f);
        const auto filled = Canvas::over (palette::wellGround).overlaidWith (palette::waveFill);
        EXPECT_TRUE (canvas.is (100, int (30 - peak) + 2, palette::wellGround.overlaidWith (palette::waveFill)));
        EXPECT_TRUE (canvas.is (100, int (30 + peak) - 2, palette::wellGround.overlaidWith (palette::waveFill)));
        EXPECT_TRUE (canvas.is (100, int (30 - peak) - 3, palette::wellGround));
        EXPECT_TRUE (canvas.is (100, int (30 + peak) + 3, palette::wellGround));
        EXPECT_GT (canvas.at (100, int (std::round (30 - peak))).getPerceivedBrightness(), filled.getPerceivedBrightness());
        // Its neighbours: 0.25 ^ 0.65 of amp (8.5 px).
        const auto side = 21.0f * std::pow (0.25f, 0.65f);
        EXPECT_TRUE (canvas.is (54, int (30 - side) - 3, palette::wellGround));
        EXPECT_TRUE (canvas.is (54, int (30 - side) + 2, palette::wellGround.overlaidWith (palette::waveFill)));
        // The ends repeat themselves: zero at both, so nothing outside the centre line there.
        EXPECT_TRUE (canvas.is (12, 24, palette::wellGround));
        // Resting: no playhead at the right end.
        EXPECT_TRUE (canvas.is (192, 10, palette::wellGround));
        // Border in lineWell along the top edge.
        EXPECT_TRUE (canvas.is (100, 0, palette::lineWell, 12));
    }

    TEST (DrawBoardWell, NoEnvelopeWithoutLevelsOrRoom)
    {
        const float full[] = { 1, 1, 1, 1 };
        struct Case
        {
            const char* name;
            const float* levels;
            int count;
            float height;
        };
        const Case cases[] = {
            { "null levels", nullptr, 4, 60 },
            { "one level", full, 1, 60 },
            { "height 18", full, 4, 18 },
        };
        for (const auto& c : cases)
        {
            for (const auto mode : { WellMode::Resting, WellMode::Active })
            {
                Canvas canvas (200, 60);
                drawBoardWell (canvas.g, { 0, 0, 200, c.height }, c.levels, c.count, mode);
                const int cy = int (c.height / 2);
                SCOPED_TRACE (testing::Message() << c.name << " mode " << int (mode));
                EXPECT_TRUE (canvas.is (100, cy - 3, palette::wellGround));
                // The centre line, 1 px thick on cy, lies over two half rows.
                EXPECT_GT (canvas.at (100, cy).getPerceivedBrightness(),
                           Canvas::over (palette::wellGround).getPerceivedBrightness() + 0.02f);
                if (mode == WellMode::Active)
                    EXPECT_GT (canvas.at (192, cy - 3).getPerceivedBrightness(), 0.4f);
                else
                    EXPECT_TRUE (canvas.is (192, cy - 3, palette::wellGround));
            }
        }
    }

    TEST (DrawBoardWell, FullAndNegativeLevels)
    {
        const float loud[] = { 2, 2, 2, 2 };
        const float negative[] = { -1, -1, -1, -1 };
        Canvas full (200, 60), flat (200, 60);
        drawBoardWell (full.g, { 0, 0, 200, 60 }, loud, 4, WellMode::Resting);
        drawBoardWell (flat.g, { 0, 0, 200, 60 }, negative, 4, WellMode::Resting);
        // Full height: amp 21 each side of the centre.
        EXPECT_TRUE (full.is (100, 11, palette::wellGround.overlaidWith (palette::waveFill)));
        EXPECT_TRUE (full.is (100, 48, palette::wellGround.overlaidWith (palette::waveFill)));
        EXPECT_TRUE (full.is (100, 7, palette::wellGround));
        // Negative: a flat line on the centre and no fill.
        EXPECT_TRUE (flat.is (100, 26, palette::wellGround));
        EXPECT_TRUE (flat.is (100, 34, palette::wellGround));
    }

    // Track (40, 10, 400, 6).
    TEST (DrawMeterRow, FillHoldAndLabel)
    {
        const Fonts fonts;
        struct Case
        {
            float level, hold;
            bool fillAtStart; // (42, 13)
            bool fillAtHalf;  // (230, 13)
            bool fillAtEnd;   // (436, 13)
            bool marker;      // (439, 13): the marker of a hold of 1 or more
        };
        const Case cases[] = {
            { 0.001f, 0.0f, false, false, false, false },
            { 0.002f, 0.0f, true, false, false, false },
            { 0.5f, 0.01f, true, true, false, false },
            { 0.45f, 1.5f, true, false, false, true },
            { -3.0f, 0.02f, false, false, false, false },
            { 7.0f, 0.0f, true, true, true, false },
        };
        for (const auto& c : cases)
        {
            Canvas canvas (460, 30);
            drawMeterRow (canvas.g, fonts, { 40, 10, 400, 6 }, "L", c.level, c.hold);
            SCOPED_TRACE (testing::Message() << "level " << c.level << " hold " << c.hold);
            EXPECT_TRUE (canvas.is (42, 13, c.fillAtStart ? palette::blue : palette::progressTrk));
            EXPECT_TRUE (canvas.is (230, 13, c.fillAtHalf ? palette::blue : palette::progressTrk));
            EXPECT_TRUE (canvas.is (436, 13, c.fillAtEnd ? palette::blue : palette::progressTrk));
            if (c.marker)
            {
                EXPECT_TRUE (canvas.is (439, 13, palette::bluePress));
            }
            else if (! c.fillAtEnd)
            {
                EXPECT_LT (canvas.at (439, 13).getBlue(), 80);
            }
            // A hold of 0.02 puts its marker at 0.02 of the track (x = 48).
            if (c.hold > 0.01f && c.hold < 1.0f && ! c.fillAtStart)
            {
                EXPECT_TRUE (canvas.is (48, 13, palette::bluePress));
            }
            // The label sits 22 px left of the track, vertically centred on it.
            const auto label = canvas.inkBounds ({ 0, 0, 38, 30 });
            EXPECT_GE (label.getX(), 18);
            EXPECT_LE (label.getRight(), 32);
            EXPECT_NEAR (label.getCentreY(), 13, 2);
        }
    }

    TEST (DrawBoardWordmark, VisibleLettersCentredOnTheArea)
    {
        const Fonts fonts;
        for (const float size : { 14.0f, 30.0f })
        {
            Canvas canvas (400, 80);
            EXPECT_FLOAT_EQ (drawBoardWordmark (canvas.g, fonts, { 50, 0, 300, 80 }, 10, size, 50), 60.0f);
            const auto ink = canvas.inkBounds ({ 0, 0, 400, 80 });
            SCOPED_TRACE (size);
            ASSERT_FALSE (ink.isEmpty());
            EXPECT_NEAR (ink.getX() + ink.getWidth() / 2.0, 200.0, 1.5);
            EXPECT_NEAR (ink.getCentreY(), 35, 2);
            // Never brighter than the wordmark's ink; as bright where strokes are wide enough.
            float brightest = 0.0f;
            for (int y = ink.getY(); y < ink.getBottom(); ++y)
                for (int x = ink.getX(); x < ink.getRight(); ++x)
                    brightest = juce::jmax (brightest, canvas.at (x, y).getPerceivedBrightness());
            const auto inkBrightness = Canvas::over (palette::wordmarkInk).getPerceivedBrightness();
            EXPECT_LE (brightest, inkBrightness + 0.01f);
            if (size >= 30.0f)
            {
                EXPECT_GT (brightest, inkBrightness - 0.05f);
            }
            // Wide tracking: six gaps of about a quarter of the size beyond the plain text.
            const auto plain = fonts.fig (fonts.extraLight, size).getStringWidthFloat ("TESSANE");
            EXPECT_GT (float (ink.getWidth()), plain + 6.0f * 0.2f * size);
        }
    }
} // namespace
} // namespace kestrelix::ui
