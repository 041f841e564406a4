// Sealing and opening: tamper detection, the length rule, fresh nonces.

#include "PacketBytes.h"

#include "common/protocol/Sealing.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using namespace kestrelix;
using kestrelix::test::hex;

namespace
{
// A small sealed talkback packet: 20 header bytes, then nonce, tag and the
// ciphertext of 4 samples.
struct SealedFixture
{
    // Every fixture seals with the key derived from the same code.
    StreamKey key = test::keyOf ("kvoxa-abcdefgh");
    std::vector<uint8_t> packet;
    // Four mono frames of 4-byte floats make 16 plain bytes, so the packet is 20 + 40 + 16 = 76
    // bytes.
    static constexpr int plainLength = 16;

    SealedFixture()
    {
        auto header = makeTalkHeader (48000.0, 7, 4);
        packet = test::buildDatagram (header, &key);
    }

    const uint8_t* header() const { return packet.data(); }
    const uint8_t* sealed() const { return packet.data() + kHeaderBytes; }
    int sealedLength() const { return static_cast<int> (packet.size() - kHeaderBytes); }

    // out is reset to 16 zero bytes and the packet is opened as it currently stands, so tests can
    // change packet in place between calls.
    bool opens (std::vector<uint8_t>& out) const
    {
        out.assign (plainLength, 0);
        return openPayload (key, header(), sealed(), sealedLength(), out.data(), plainLength);
    }
};
} // namespace

TEST (Sealing, EveryBitOfHeaderNonceTagAndCiphertextIsAuthenticated)
{
    SealedFixture fixture;
    std::vector<uint8_t> out;
    ASSERT_EQ (fixture.packet.size(), kHeaderBytes + kSealOverhead + 16);
    ASSERT_TRUE (fixture.opens (out));
    EXPECT_EQ (hex (out), hex (reinterpret_cast<const uint8_t*> (test::rampSamples (4).data()), 16));

    int survivors = 0;
    // Flips each of the 608 bits (76 bytes × 8) one at a time, and the second XOR restores it. The
    // final successful open proves every flip was undone.
    for (size_t byte = 0; byte < fixture.packet.size(); ++byte)
    {
        for (int bit = 0; bit < 8; ++bit)
        {
            fixture.packet[byte] ^= static_cast<uint8_t> (1u << bit);
            if (fixture.opens (out))
            {
                ++survivors;
                ADD_FAILURE() << "flip of byte " << byte << " bit " << bit << " still opens";
            }
            fixture.packet[byte] ^= static_cast<uint8_t> (1u << bit);
        }
    }
    EXPECT_EQ (survivors, 0);
    ASSERT_TRUE (fixture.opens (out));
}

TEST (Sealing, WrongKeyDoesNotOpen)
{
    SealedFixture fixture;
    std::vector<uint8_t> out (SealedFixture::plainLength);
    const auto other = test::keyOf ("kvoxa-23456789");
    // A key from another code must be refused even though header, nonce, tag and ciphertext are
    // untouched.
    EXPECT_FALSE (openPayload (other, fixture.header(), fixture.sealed(), fixture.sealedLength(), out.data(),
                               SealedFixture::plainLength));
}

TEST (Sealing, LengthRule)
{
    SealedFixture fixture;
    constexpr int plain = SealedFixture::plainLength;
    // Trailing bytes beyond the promised payload are not part of the seal.
    fixture.packet.resize (fixture.packet.size() + 8, 0x77);

    struct Case
    {
        int sealedLength;
        int plainLength;
        bool opens;
    };
    // The sealed length must be at least plainLength + 40. plain + 48 reaches into the eight
    // appended 0x77 bytes and still opens, and any negative length is refused.
    const Case cases[] = {
        { plain + 40, plain, true },
        { plain + 48, plain, true },
        { plain + 39, plain, false },
        { 0, plain, false },
        { -1, plain, false },
        { INT_MIN, plain, false },
        { plain + 40, -1, false },
        { plain + 40, INT_MIN, false },
        // A promise near the int range must not overflow the length arithmetic.
        { INT_MAX, INT_MAX, false },
        { INT_MAX, INT_MAX - 39, false },
    };
    for (const auto& c : cases)
    {
        std::vector<uint8_t> out (plain, 0xab);
        const bool opened = openPayload (fixture.key, fixture.header(), fixture.sealed(), c.sealedLength,
                                         out.data(), c.plainLength);
        EXPECT_EQ (opened, c.opens) << c.sealedLength << " / " << c.plainLength;
        // 40LL widens the sum so INT_MAX + 40 cannot overflow int. Whenever the sealed part is
        // shorter than the promise, out must still be all 0xab.
        if (! c.opens && c.sealedLength < c.plainLength + 40LL)
        {
            EXPECT_EQ (out, std::vector<uint8_t> (plain, 0xab)) << "written despite the length rule";
        }
    }
}

TEST (Sealing, EachSealDrawsAFreshNonce)
{
    const auto key = test::keyOf ("kvoxa-abcdefgh");
    uint8_t header[kHeaderBytes];
    auto h = makeAudioHeader (48000.0, 1, kFramesPerPacket);
    h.flags = kFlagSealed;
    writeHeader (h, header);
    const auto samples = test::rampSamples (2 * kFramesPerPacket);
    const int plainLength = static_cast<int> (samples.size() * 4);

    // The sealed output holds the nonce, then the tag at kNonceBytes, then the ciphertext from
    // kSealOverhead.
    std::vector<uint8_t> first (static_cast<size_t> (plainLength) + kSealOverhead);
    std::vector<uint8_t> second (first.size());
    const auto* plain = reinterpret_cast<const uint8_t*> (samples.data());
    ASSERT_EQ (sealPayload (key, header, plain, plainLength, first.data()), plainLength + 40);
    ASSERT_EQ (sealPayload (key, header, plain, plainLength, second.data()), plainLength + 40);

    // The same key, header and plaintext sealed twice must differ in nonce, tag and the first 16
    // ciphertext bytes, showing a fresh nonce per call.
    EXPECT_NE (hex (first.data(), kNonceBytes), hex (second.data(), kNonceBytes));
    EXPECT_NE (hex (first.data() + kNonceBytes, kTagBytes), hex (second.data() + kNonceBytes, kTagBytes));
    EXPECT_NE (hex (first.data() + kSealOverhead, 16), hex (second.data() + kSealOverhead, 16));

    for (const auto* sealed : { &first, &second })
    {
        std::vector<uint8_t> out (static_cast<size_t> (plainLength));
        ASSERT_TRUE (openPayload (key, header, sealed->data(), static_cast<int> (sealed->size()), out.data(),
                                  plainLength));
        EXPECT_EQ (hex (out), hex (plain, static_cast<size_t> (plainLength)));
    }
}

TEST (Sealing, NegativeLengthSealsNothing)
{
    const auto key = test::keyOf ("kvoxa-abcdefgh");
    uint8_t header[kHeaderBytes] {};
    std::vector<uint8_t> out (kSealOverhead + 8, 0xab);
    // With a negative length, sealPayload returns a value below zero and leaves the output
    // untouched.
    EXPECT_LT (sealPayload (key, header, out.data(), -1, out.data()), 0);
    EXPECT_EQ (out, std::vector<uint8_t> (kSealOverhead + 8, 0xab));
}

TEST (Sealing, EmptyPayloadIsStillAuthenticated)
{
    const auto key = test::keyOf ("kvoxa-abcdefgh");
    uint8_t header[kHeaderBytes] {};
    uint8_t sealed[kSealOverhead];
    // An empty payload seals to exactly the 40 overhead bytes. The tag still covers the header, so
    // flipping one header bit makes opening fail.
    ASSERT_EQ (sealPayload (key, header, nullptr, 0, sealed), 40);
    uint8_t none = 0;
    // none is only a valid pointer target; with plainLength 0 the open has nothing to write.
    EXPECT_TRUE (openPayload (key, header, sealed, 40, &none, 0));
    header[0] ^= 1;
    EXPECT_FALSE (openPayload (key, header, sealed, 40, &none, 0));
}
