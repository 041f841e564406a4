/*
 * Checks the two sender-name filters: clean removes control characters, keeps accented letters,
 * cuts to 80 characters and trims, while advertised cuts to 40 characters and then trims.
 */
#include "sender/SenderName.h"

#include <gtest/gtest.h>

namespace kestrelix
{
TEST (SenderName, CleanUpTable)
{
    const juce::String hundred = juce::String::repeatedString ("abcd ", 20); // 100 characters
    // CR and LF each become a space, so "Studio\r\nA" keeps two spaces after trimming. Tab,
    // escape, DEL and C1 characters are dropped outright.
    const struct
    {
        const char* name;
        juce::String in, out;
    } cases[] = {
        { "CR LF between words, spaces around", "  Studio\r\nA  ", "Studio  A" },
        { "tab and escape removed", juce::String ("Stu\tdio") + juce::String::charToString (0x1b) + "[31mA", "Studio[31mA" },
        { "DEL and C1 controls removed", juce::String ("A") + juce::String::charToString (0x7f) + juce::String::charToString (0x85) + "B", "AB" },
        { "accents kept", juce::CharPointer_UTF8 ("Caf\xc3\xa9 Ba\xc3\xb1o"), juce::CharPointer_UTF8 ("Caf\xc3\xa9 Ba\xc3\xb1o") },
        { "only white space", " \r\n\t ", "" },
        { "100 characters keep their first 80, trimmed", hundred, hundred.substring (0, 80).trim() },
    };
    for (const auto& c : cases)
        EXPECT_EQ (SenderName::clean (c.in), c.out) << c.name;
}

TEST (SenderName, AdvertisedNameIsCutTo40AndTrimmed)
{
    EXPECT_EQ (SenderName::advertised ("short"), "short");
    const auto forty = juce::String::repeatedString ("x", 40);
    EXPECT_EQ (SenderName::advertised (forty), forty);
    // The first 40 characters are 39 'x' and a space. Trimming after the cut leaves 39, so
    // trimming must come last.
    EXPECT_EQ (SenderName::advertised (juce::String::repeatedString ("x", 39) + "  tail"), juce::String::repeatedString ("x", 39));
}
} // namespace kestrelix
