// Answers computed independently of this code (and matching libsodium): they
// pin the key derivation and the sealed layout to what other peers expect.

#include "PacketBytes.h"

#include "common/protocol/Sealing.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kestrelix;
using kestrelix::test::hex;
using kestrelix::test::unhex;

// Each digest is the 32-byte key in lowercase hex; the length comes from strlen, so only the
// code's bytes are hashed, with no terminator.
TEST (DeriveKey, MatchesIndependentlyComputedDigests)
{
    struct Case
    {
        const char* code;
        const char* digest;
    };
    const Case cases[] = {
        { "kvoxa-abcdefgh", "081a86628f5217b2c53ad7bb909def6805460c448c007390be9bd1fcae797611" },
        { "kvoxa-23456789", "36239261cdf73293ab20b1a6f147279b6c3b6a8ef3352e01ba42c54538080ced" },
    };
    for (const auto& c : cases)
    {
        const auto key = deriveKey (c.code, std::strlen (c.code));
        EXPECT_EQ (hex (key.bytes.data(), key.bytes.size()), c.digest) << c.code;
    }
}

// A generated code is already normalised, so keying it through the live-code rule must give the
// same digest as the first case above.
TEST (DeriveKey, GeneratedCodesKeyTheSameWithOrWithoutTheLiveCodeRule)
{
    StreamKey viaRule;
    ASSERT_TRUE (deriveKeyForLiveCode ("kvoxa-abcdefgh", viaRule));
    EXPECT_EQ (hex (viaRule.bytes.data(), viaRule.bytes.size()),
               "081a86628f5217b2c53ad7bb909def6805460c448c007390be9bd1fcae797611");
}

TEST (Sealing, TalkPacketKnownAnswer)
{
    const auto key = test::keyOf ("kvoxa-abcdefgh");
    //                          magic    ver ch  res flags rate     sequence frames res
    const auto header = unhex ("54414c4b 01  01  00  01    80bb0000 07000000 0400   0000");
    // The header written here is 4+1+1+1+1+4+4+2+2 = 20 bytes, so a change to kHeaderBytes fails
    // this test before any sealed byte is compared.
    ASSERT_EQ (header.size(), kHeaderBytes);

    const float plain[] = { 0.0f, 0.5f, -0.5f, 1.0f };
    uint8_t nonce[kNonceBytes];
    // The nonce is fixed to 0, 1, 2, ... so the sealed output can be compared with pinned bytes.
    for (size_t i = 0; i < kNonceBytes; ++i)
        nonce[i] = static_cast<uint8_t> (i);

    uint8_t out[sizeof (plain) + kSealOverhead];
    const int n = detail::sealPayloadWithNonce (key, header.data(), reinterpret_cast<const uint8_t*> (plain),
                                                sizeof (plain), nonce, out);
    ASSERT_EQ (n, static_cast<int> (sizeof (out)));
    // The output leads with the nonce unchanged; the bytes from offset 24 to 55 are pinned in two
    // 16-byte halves.
    EXPECT_EQ (hex (out, kNonceBytes), hex (nonce, kNonceBytes));
    EXPECT_EQ (hex (out + 24, 16), "f174af4d8abbbf415abaea1fc8a9c7bb");
    EXPECT_EQ (hex (out + 40, 16), "c9fdbbf018fbae4b78794bffaf8497bb");

    float opened[4] {};
    // Opening with the same key and header must restore the four floats bit for bit, which memcmp
    // checks rather than float equality.
    ASSERT_TRUE (openPayload (key, header.data(), out, n, reinterpret_cast<uint8_t*> (opened), sizeof (opened)));
    EXPECT_EQ (std::memcmp (opened, plain, sizeof (plain)), 0);
}

TEST (Sealing, KnownAnswerPacketReadsBackThroughTheTalkReader)
{
    // The same bytes as a whole datagram: the reader must open them with the
    // key and yield the original samples.
    const auto key = test::keyOf ("kvoxa-abcdefgh");
    // The header, the nonce 00..17 and the two pinned blocks from the previous test joined in
    // order, so the reader gets exactly what sealing produced.
    const auto datagram = unhex ("54414c4b 01 01 00 01 80bb0000 07000000 0400 0000"
                                 "000102030405060708090a0b0c0d0e0f1011121314151617"
                                 "f174af4d8abbbf415abaea1fc8a9c7bb"
                                 "c9fdbbf018fbae4b78794bffaf8497bb");

    StreamPacketHeader header;
    float samples[kMaxTalkFrames] {};
    ASSERT_TRUE (readTalkPacket (datagram.data(), datagram.size(), &key, header, samples));
    EXPECT_EQ (header.sampleRate, 48000u);
    EXPECT_EQ (header.sequence, 7u);
    EXPECT_EQ (header.frameCount, 4u);
    EXPECT_EQ (samples[0], 0.0f);
    EXPECT_EQ (samples[1], 0.5f);
    EXPECT_EQ (samples[2], -0.5f);
    EXPECT_EQ (samples[3], 1.0f);

    const auto otherKey = test::keyOf ("kvoxa-23456789");
    // With a key from another code the same bytes must not read as a talk packet.
    EXPECT_FALSE (readTalkPacket (datagram.data(), datagram.size(), &otherKey, header, samples));
}
