/*
 * Checks two UTF-8 text helpers: mdnsInstanceLabel, which shortens a name into an instance label,
 * and mdnsCleanNetworkText, which filters text received from the network. Both are expected to
 * drop invalid byte sequences and never return more than 63 bytes.
 */
#include "platform/mdns/MdnsText.h"

#include <gtest/gtest.h>

using namespace kestrelix;

TEST (MdnsText, InstanceLabelCutsOnCharacterBoundaries)
{
    struct Case
    {
        const char* what;
        std::string in, out;
    };
    std::string euros; // 40 x U+20AC: 120 bytes
    for (int i = 0; i < 40; ++i)
        euros += "\xe2\x82\xac";

    // 21 euro signs fill 63 bytes exactly. After a leading "a", 1 + 20 * 3 = 61 bytes, and a 21st
    // sign would reach 64, so the cut falls there. Plain ASCII is also capped at 40 characters.
    const std::vector<Case> cases {
        { "plain", "Studio A", "Studio A" },
        { "dot stays", "Mix v1.2", "Mix v1.2" },
        { "21 three-byte chars fit 63 bytes", euros, euros.substr (0, 63) },
        { "cut before a 3-byte char that would pass 63", "a" + euros, "a" + euros.substr (0, 60) },
        { "41 ascii chars cut to 40", std::string (41, 'n'), std::string (40, 'n') },
        { "broken sequence dropped", "A\xe2\x82"
                                     "B",
          "AB" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (mdnsInstanceLabel (c.in), c.out);
        EXPECT_LE (mdnsInstanceLabel (c.in).size(), 63u);
    }
}

TEST (MdnsText, NetworkTextLosesControlsAndInvalidBytes)
{
    // Bytes 0x01, newline and 0x7f are dropped; the literals are split where a hex escape would
    // otherwise absorb the next letter.
    EXPECT_EQ (mdnsCleanNetworkText ("Stu\x01"
                                     "dio\n\x7f"),
               "Studio");
    EXPECT_EQ (mdnsCleanNetworkText ("\xff\xfe"
                                     "ok\xc0\x80"),
               "ok");                                        // overlong NUL is invalid
    EXPECT_EQ (mdnsCleanNetworkText ("\xed\xa0\x80x"), "x"); // surrogate
    EXPECT_EQ (mdnsCleanNetworkText ("caf\xc3\xa9"), "caf\xc3\xa9");
    // 100 ASCII bytes come back as 63.
    EXPECT_EQ (mdnsCleanNetworkText (std::string (100, 'z')).size(), 63u);
}
