#include "common/protocol/Sealing.h"
#include "common/protocol/StreamKey.h"
#include "common/protocol/StreamPacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
std::string hex (const uint8_t* data, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i)
    {
        s.push_back (digits[data[i] >> 4]);
        s.push_back (digits[data[i] & 15]);
    }
    return s;
}

std::vector<uint8_t> unhex (const std::string& s)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back (static_cast<uint8_t> (std::stoi (s.substr (i, 2), nullptr, 16)));
    return out;
}
} // namespace

TEST (DeriveKey, MatchesIndependentlyComputedDigests)
{
    struct Case { const char* code; const char* digest; };
    const Case cases[] = {
        { "kvoxa-abcdefgh", "081a86628f5217b2c53ad7bb909def6805460c448c007390be9bd1fcae797611" },
        { "kvoxa-23456789", "36239261cdf73293ab20b1a6f147279b6c3b6a8ef3352e01ba42c54538080ced" },
    };
    for (const auto& c : cases)
    {
        const auto key = kestrelix::deriveKey (c.code, std::strlen (c.code));
        EXPECT_EQ (hex (key.bytes.data(), 32), c.digest) << c.code;
    }
}

TEST (Sealing, TalkPacketKnownAnswer)
{
    const auto key = kestrelix::deriveKey ("kvoxa-abcdefgh", 14);
    const auto header = unhex ("54414c4b010100018" "0bb0000070000000400" "0000");
    ASSERT_EQ (header.size(), 20u);

    const float plain[] = { 0.0f, 0.5f, -0.5f, 1.0f };
    uint8_t nonce[24];
    for (int i = 0; i < 24; ++i)
        nonce[i] = static_cast<uint8_t> (i);

    uint8_t out[16 + 40];
    const int n = kestrelix::detail::sealPayloadWithNonce (key, header.data(), reinterpret_cast<const uint8_t*> (plain),
                                                          16, nonce, out);
    ASSERT_EQ (n, 56);
    EXPECT_EQ (hex (out, 24), hex (nonce, 24));
    EXPECT_EQ (hex (out + 24, 16), "f174af4d8abbbf415abaea1fc8a9c7bb");
    EXPECT_EQ (hex (out + 40, 16), "c9fdbbf018fbae4b78794bffaf8497bb");

    float opened[4] {};
    ASSERT_TRUE (kestrelix::openPayload (key, header.data(), out, n, reinterpret_cast<uint8_t*> (opened), 16));
    EXPECT_EQ (std::memcmp (opened, plain, 16), 0);
}
