#include "sender/LiveCodes.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrelix
{
namespace
{
    // A random source that plays back a script, then repeats its last byte.
    LiveCodes::RandomSource scripted (std::vector<uint8_t> script)
    {
        auto position = std::make_shared<size_t> (0);
        return [script, position] (uint8_t* out, size_t count)
        {
            for (size_t i = 0; i < count; ++i)
            {
                out[i] = script[std::min (*position, script.size() - 1)];
                ++*position;
            }
        };
    }

    struct Released
    {
        ~Released()
        {
            for (const auto& c : codes)
                LiveCodes::release (c);
        }
        std::vector<juce::String> codes;
    };
} // namespace

TEST (LiveCodes, GeneratedFormTable)
{
    const struct
    {
        const char* code;
        bool generated;
    } cases[] = {
        { "kvoxa-abcdefgh", true },
        { "kvoxa-23456789", true },
        { "kvoxa-abcdefg", false },   // 7 characters
        { "kvoxa-abcdefghj", false }, // 9
        { "kvoxa-abcdefgi", false },  // i is not in the alphabet
        { "kvoxa-abcdefg0", false },  // nor 0
        { "kvoxa-ABCDEFGH", false },  // upper case
        { "kvoxb-abcdefgh", false },
        { "kvoxa-abc defg", false },
        { "kvoxa-abcd\nfgh", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (LiveCodes::isGenerated (c.code), c.generated) << c.code;
}

TEST (LiveCodes, BytesAbove247AreDrawnAgainInsteadOfFoldingOntoTheFirstLetters)
{
    Released held;
    // 248..255 would map to indexes 0..7 under a plain modulo; they are skipped.
    const auto code = LiveCodes::drawAndHold (scripted ({ 248, 255, 0, 30, 31, 61, 62, 247, 250, 1, 2, 3 }));
    held.codes.push_back (code);
    // 0 -> a, 30 -> 9, 31 -> a, 61 -> 9, 62 -> a, 247 -> 247 % 31 = 30 -> 9, 1 -> b, 2 -> c
    EXPECT_EQ (code, "kvoxa-a9a9a9bc");
}

TEST (LiveCodes, EveryCharacterIsEquallyLikely)
{
    // Under a plain modulo, a-h would come up 9/256 of the time and the rest
    // 8/256: over 320,000 characters that is some 9 standard deviations.
    std::map<juce::juce_wchar, int> counts;
    Released held;
    for (int i = 0; i < 40000; ++i)
    {
        const auto code = LiveCodes::drawAndHold();
        ASSERT_TRUE (LiveCodes::isGenerated (code)) << code;
        for (int c = 6; c < code.length(); ++c)
            ++counts[code[c]];
        LiveCodes::release (code);
    }
    ASSERT_EQ (counts.size(), 31u);
    const double expected = 40000.0 * 8 / 31;
    for (const auto& [character, count] : counts)
        EXPECT_NEAR (count, expected, expected * 0.05) << juce::String::charToString (character);
}

TEST (LiveCodes, ACodeThisProcessHoldsIsDrawnAgain)
{
    Released held;
    // The same eight bytes twice, then others: the second draw must skip the repeat.
    const std::vector<uint8_t> first (16, 5);
    auto script = first;
    script.insert (script.end(), first.begin(), first.end());
    script.insert (script.end(), 16, 6);
    const auto random = scripted (script);
    held.codes.push_back (LiveCodes::drawAndHold (random));
    held.codes.push_back (LiveCodes::drawAndHold (random));
    EXPECT_EQ (held.codes[0], "kvoxa-ffffffff");
    EXPECT_EQ (held.codes[1], "kvoxa-gggggggg");
    EXPECT_TRUE (LiveCodes::isHeld (held.codes[0]));
    EXPECT_TRUE (LiveCodes::isHeld (held.codes[1]));
}

TEST (LiveCodes, ASourceThatOnlyGivesRejectedBytesEndsWithoutACode)
{
    EXPECT_TRUE (LiveCodes::drawAndHold (scripted ({ 255 })).isEmpty());
}

TEST (LiveCodes, HoldingIsExclusiveUntilReleased)
{
    EXPECT_TRUE (LiveCodes::tryHold ("kvoxa-hhhhhhhh"));
    EXPECT_FALSE (LiveCodes::tryHold ("kvoxa-hhhhhhhh"));
    LiveCodes::release ("kvoxa-hhhhhhhh");
    LiveCodes::release ("kvoxa-hhhhhhhh"); // a second release changes nothing
    EXPECT_FALSE (LiveCodes::isHeld ("kvoxa-hhhhhhhh"));
    EXPECT_TRUE (LiveCodes::tryHold ("kvoxa-hhhhhhhh"));
    LiveCodes::release ("kvoxa-hhhhhhhh");
}
} // namespace kestrelix
