#include "common/ui/BoardField.h"
#include "common/ui/Buttons.h"
#include "common/ui/Wordmark.h"

#include <gtest/gtest.h>

namespace kestrelix::ui
{
namespace
{
    // Sum of the advances of the label in the board button's font: an
    // independent measure of the same line.
    float advanceWidth (const Fonts& fonts, const juce::String& label)
    {
        return fonts.fig (fonts.bold, 15.0f).getStringWidthFloat (label);
    }

    TEST (BoardButtonWidth, IsTheLabelInBoldFifteenPlusTwentyTwoEachSide)
    {
        const Fonts fonts;
        EXPECT_FLOAT_EQ (boardButtonWidth (fonts, {}), 44.0f);

        for (const juce::String label : { "go live", "Go Live", "GO LIVE", "stop sharing", "Copy link", "W", " x " })
            EXPECT_NEAR (boardButtonWidth (fonts, label), advanceWidth (fonts, label) + 44.0f, 0.01f) << label;
    }

    TEST (BoardButtonWidth, FollowsTheTextItIsGiven)
    {
        const Fonts fonts;
        // Capitals are measured as given, although the button draws lower case.
        EXPECT_GT (boardButtonWidth (fonts, "GO LIVE"), boardButtonWidth (fonts, "go live") + 5.0f);
        // Whitespace counts.
        EXPECT_GT (boardButtonWidth (fonts, "share "), boardButtonWidth (fonts, "share") + 2.0f);
        // The bold face, not a lighter one: the same label in Regular is narrower.
        const auto regular = fonts.fig (fonts.regular, 15.0f).getStringWidthFloat ("stop sharing");
        EXPECT_GT (boardButtonWidth (fonts, "stop sharing") - 44.0f, regular + 1.0f);
    }

    TEST (BoardFieldEditor, ShowsItsTextWhereTheFieldDrawsTheValue)
    {
        const Fonts fonts;
        juce::TextEditor editor;
        editor.setBorder (juce::BorderSize<int> (5));
        editor.setIndents (7, 9);
        editor.setJustification (juce::Justification::centred);
        configureBoardFieldEditor (editor, fonts);

        const auto font = editor.getFont();
        EXPECT_EQ (font.getTypefacePtr(), fonts.semiBold);
        EXPECT_FLOAT_EQ (font.getHeight(), 15.0f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), Fonts::figKerning);
        EXPECT_EQ (editor.getBorder(), juce::BorderSize<int> (0));
        EXPECT_EQ (editor.getJustificationType().getFlags(), juce::Justification::centredLeft);
        EXPECT_EQ (editor.getLeftIndent(), 0);
        // (20 - 15) / 2 = 2.5, rounded half to even as JUCE rounds.
        EXPECT_EQ (editor.getTopIndent(), 2);

        // Text already in the editor takes the font too.
        juce::TextEditor filled;
        filled.setText ("Studio A");
        const auto inkWidth = fonts.fig (fonts.semiBold, 15.0f).getStringWidthFloat ("Studio A");
        ASSERT_GT (std::abs (float (filled.getTextWidth()) - inkWidth), 4.0f) << "the default font must differ";
        configureBoardFieldEditor (filled, fonts);
        EXPECT_EQ (filled.getFont().getTypefacePtr(), fonts.semiBold);
        EXPECT_NEAR (filled.getTextWidth(), inkWidth, 2.5f); // whole pixels, rounded up
    }

    TEST (BoardField, ReturnsTheYBelowTheField)
    {
        const Fonts fonts;
        juce::Image image (juce::Image::ARGB, 300, 120, true);
        juce::Graphics g (image);
        for (const bool dimmed : { false, true })
            for (const bool chevron : { false, true })
            {
                EXPECT_FLOAT_EQ (drawBoardField (g, fonts, 10, 7, 200, {}, "value", dimmed, chevron,
                                                 juce::Colours::white, false),
                                 36.0f);
                EXPECT_FLOAT_EQ (drawBoardField (g, fonts, 10, 7, 200, "Name", "value", dimmed, chevron,
                                                 juce::Colours::white, true),
                                 58.0f);
            }
    }

    TEST (BoardWordmark, ReturnsTopPlusHeightWhateverTheSize)
    {
        const Fonts fonts;
        juce::Image image (juce::Image::ARGB, 400, 200, true);
        juce::Graphics g (image);
        for (const float size : { 8.0f, 20.0f, 64.0f })
            EXPECT_FLOAT_EQ (drawBoardWordmark (g, fonts, { 0, 500, 400, 3 }, 12.5f, size, 40.0f), 52.5f) << size;
    }
} // namespace
} // namespace kestrelix::ui
