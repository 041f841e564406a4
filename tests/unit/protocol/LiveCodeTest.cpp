// The live-code rule: what the Sender keys with and announces in "HOST".

#include "PacketBytes.h"

#include <gtest/gtest.h>

#include <string>

using namespace kestrelix;

// ASCII letters are lowercased, digits, hyphen and underscore are kept, and every other byte,
// including spaces, punctuation, NUL and each byte of a UTF-8 character, is dropped; the result is
// then cut to its first 32 bytes.
TEST (LiveCode, Normalisation)
{
    using namespace std::string_literals;
    struct Case
    {
        std::string given;
        std::string normalised;
    };
    // The dotted input is 67 bytes but 34 after removal, then cut to 32, so the cut counts kept
    // characters, not input bytes.
    const Case cases[] = {
        { "kvoxa-abcdefgh", "kvoxa-abcdefgh" }, // generated codes pass unchanged
        { "KVOXA-ABCDEFGH", "kvoxa-abcdefgh" },
        { "KvOxA-aBcDeFgH", "kvoxa-abcdefgh" },
        { "my_studio-01", "my_studio-01" },
        { " kvoxa abc.def!gh\t\n", "kvoxaabcdefgh" },
        { "kv\xc3\xb6xa \xc3\x9c", "kvxa" }, // non-ASCII bytes are removed, not folded
        { "kvo\0xa"s, "kvoxa" },
        { "abcdefghijklmnopqrstuvwxyz0123456789-_AB", "abcdefghijklmnopqrstuvwxyz012345" }, // 40 -> first 32
        { "a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.u.v.w.x.y.z.0.1.2.3.4.5.6.7",
          "abcdefghijklmnopqrstuvwxyz012345" }, // cut after removal
        { "abcdefghijklmnopqrstuvwxyz012345", "abcdefghijklmnopqrstuvwxyz012345" },
        { "", "" },
        { " .!@#$%^&*()+=[]{}|\\/?<>,;:'\"~`", "" },
        { "\xff\xfe\x80", "" },
    };
    for (const auto& c : cases)
    {
        const auto normalised = normaliseLiveCode (c.given);
        EXPECT_EQ (normalised, c.normalised) << c.given;
        EXPECT_LE (normalised.size(), kMaxLiveCodeBytes);
    }
}

// Keying follows the normalised code, so inputs that normalise alike key alike; the spaced input
// loses its spaces before keying.
TEST (LiveCode, KeyFollowsTheNormalisedCode)
{
    struct Case
    {
        const char* given;
        const char* keyedAs;
    };
    const Case cases[] = {
        { "kvoxa-abcdefgh", "kvoxa-abcdefgh" },
        { "KVOXA-ABCDEFGH", "kvoxa-abcdefgh" },
        { "kvoxa-abc def gh", "kvoxa-abcdefgh" },
        { "abcdefghijklmnopqrstuvwxyz0123456789-_ab", "abcdefghijklmnopqrstuvwxyz012345" },
    };
    for (const auto& c : cases)
    {
        StreamKey key;
        ASSERT_TRUE (deriveKeyForLiveCode (c.given, key)) << c.given;
        EXPECT_EQ (key, test::keyOf (c.keyedAs)) << c.given;
    }
}

TEST (LiveCode, OnlyRemovedCharactersGiveNoKeyAndNoAnnouncement)
{
    for (const char* given : { "", " ", "!!!", "\xc3\xa9\xc3\xa8", "..." })
    {
        // The key starts as that of another code so that a failing call which still writes to it
        // shows up.
        StreamKey key = test::keyOf ("untouched");
        EXPECT_FALSE (deriveKeyForLiveCode (given, key)) << given;
        EXPECT_EQ (key, test::keyOf ("untouched")) << "key changed for " << given;
        EXPECT_TRUE (normaliseLiveCode (given).empty());
    }
}

TEST (LiveCode, AnnouncementCarriesTheNormalisedCode)
{
    struct Case
    {
        const char* given;
        size_t datagramBytes;
    };
    // The announcement holds 5 bytes before the code: the 14-byte generated code gives 19, and the
    // 40-byte input, cut to 32, gives 37.
    const Case cases[] = {
        { "kvoxa-abcdefgh", 19 },
        { "KVOXA-ABCDEFGH", 19 },
        { "abcdefghijklmnopqrstuvwxyz0123456789-_ab", 37 },
    };
    for (const auto& c : cases)
    {
        const auto code = normaliseLiveCode (c.given);
        uint8_t out[kLargestControlDatagram];
        const size_t n = writeHostAnnounce (code, out);
        ASSERT_EQ (n, c.datagramBytes) << c.given;
        // The code fills the datagram from offset 5 to its end, with no terminator after it.
        EXPECT_EQ (std::string (reinterpret_cast<const char*> (out + 5), n - 5), code);
    }
}
