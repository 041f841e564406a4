// The bytes on the wire: header fields, packet sizes and control datagrams.

#include "PacketBytes.h"

#include "common/protocol/Sealing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

using namespace kestrelix;
using kestrelix::test::hex;

namespace
{
// Serializes a header into a buffer of exactly kHeaderBytes and returns it as lowercase hex, so
// each expected layout can be compared as a single string.
std::string headerHex (const StreamPacketHeader& header)
{
    uint8_t bytes[kHeaderBytes];
    writeHeader (header, bytes);
    return hex (bytes, kHeaderBytes);
}
} // namespace

// Each expected string follows the column note above the cases: four magic bytes, then version,
// channels, a reserved byte and flags, then rate, sequence, frame count and two reserved bytes.
// Multi-byte fields are written least significant byte first, so 48000 (0xbb80) becomes "80bb0000"
// and sequence 0x01020304 becomes "04030201".
TEST (PacketLayout, HeaderFieldsAreLittleEndianAtTheirOffsets)
{
    struct Case
    {
        StreamPacketHeader header;
        const char* bytes;
    };
    // The sixth byte is 02 for audio and 01 for talkback. The third case covers the largest
    // sequence and 8192 frames (0x2000, written "0020").
    const Case cases[] = {
        //                                          magic   v ch r fl rate    sequence frames res
        { makeAudioHeader (48000.0, 0x01020304u, 128), "4155443001020000"
                                                       "80bb0000"
                                                       "04030201"
                                                       "8000"
                                                       "0000" },
        { makeTalkHeader (44100.0, 0u, 128), "54414c4b01010000"
                                             "44ac0000"
                                             "00000000"
                                             "8000"
                                             "0000" },
        { makeAudioHeader (96000.0, 0xffffffffu, 8192), "4155443001020000"
                                                        "00770100"
                                                        "ffffffff"
                                                        "0020"
                                                        "0000" },
        { makeTalkHeader (8000.0, 256u, 4096), "54414c4b01010000"
                                               "401f0000"
                                               "00010000"
                                               "0010"
                                               "0000" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (headerHex (c.header), c.bytes);
}

TEST (PacketLayout, HeaderReadsBackEveryField)
{
    // The flags and the reserved byte are set by hand because the factories leave them at zero, as
    // the layout cases show.
    StreamPacketHeader written = makeAudioHeader (192000.0, 0xdeadbeefu, 0xfffe);
    written.flags = kFlagSealed;
    written.reserved = 0x5a;
    uint8_t bytes[kHeaderBytes];
    writeHeader (written, bytes);

    StreamPacketHeader read;
    ASSERT_TRUE (readHeader (bytes, kHeaderBytes, read));
    EXPECT_TRUE (read.hasMagic ("AUD0"));
    EXPECT_EQ (read.version, 1);
    EXPECT_EQ (read.channels, 2);
    EXPECT_EQ (read.reserved, 0x5a);
    EXPECT_EQ (read.flags, kFlagSealed);
    EXPECT_EQ (read.sampleRate, 192000u);
    EXPECT_EQ (read.sequence, 0xdeadbeefu);
    EXPECT_EQ (read.frameCount, 0xfffe);

    // With a buffer one byte short of a header, or a null pointer, readHeader returns false.
    EXPECT_FALSE (readHeader (bytes, kHeaderBytes - 1, read));
    EXPECT_FALSE (readHeader (nullptr, kHeaderBytes, read));
}

// The double rate is stored in a 32-bit field with its fraction dropped. Anything not above zero,
// including NaN and negative zero, becomes 0, and anything past the 32-bit maximum becomes
// 0xffffffff instead of wrapping.
TEST (PacketLayout, SampleRateIsTruncatedTowardZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double rate;
        uint32_t written;
    };
    const Case cases[] = {
        { 48000.0, 48000u },
        { 44100.9, 44100u },
        { 44100.0, 44100u },
        { 88200.999, 88200u },
        { 0.9, 0u },
        { 0.0, 0u },
        { -0.0, 0u },
        { -1.0, 0u },
        { -48000.0, 0u },
        { nan, 0u },
        { -inf, 0u },
        // Nonsense above the 32-bit range saturates instead of wrapping.
        { 5.0e9, 0xffffffffu },
        { inf, 0xffffffffu },
        { 4294967295.0, 0xffffffffu },
        { 4294967294.5, 4294967294u },
    };
    for (const auto& c : cases)
    {
        // Both factories must apply the same conversion, so each rate is checked through each of
        // them.
        EXPECT_EQ (makeAudioHeader (c.rate, 0, 128).sampleRate, c.written) << c.rate;
        EXPECT_EQ (makeTalkHeader (c.rate, 0, 128).sampleRate, c.written) << c.rate;
    }
}

// A sealed packet is 40 bytes longer than a plain one. Audio is 1044 = 20 + 1024 and talkback is
// 532 = 20 + 512; the talkback payload is half the size because it carries one channel instead of
// two.
TEST (PacketLayout, BuiltPacketSizesAndPayloads)
{
    const auto key = test::keyOf ("kvoxa-abcdefgh");
    struct Case
    {
        StreamPacketHeader header;
        size_t plainBytes;
        size_t sealedBytes;
    };
    const Case cases[] = {
        { makeAudioHeader (48000.0, 3, kFramesPerPacket), 1044, 1084 },
        { makeTalkHeader (48000.0, 3, kFramesPerPacket), 532, 572 },
    };
    for (const auto& c : cases)
    {
        const auto plain = test::buildDatagram (c.header, nullptr);
        const auto sealed = test::buildDatagram (c.header, &key);
        ASSERT_EQ (plain.size(), c.plainBytes);
        ASSERT_EQ (sealed.size(), c.sealedBytes);

        // Same header except the sealed flag.
        EXPECT_EQ (plain[7], 0);
        // Byte 7 is the flags byte. Bytes 0..6 and 8..19 are compared separately, so sealing may
        // change only that flag in the header.
        EXPECT_EQ (sealed[7], kFlagSealed);
        EXPECT_EQ (hex (plain.data(), 7), hex (sealed.data(), 7));
        EXPECT_EQ (hex (plain.data() + 8, 12), hex (sealed.data() + 8, 12));

        // Plain payload: little-endian floats, in order.
        const auto samples = test::rampSamples (c.header.plainPayloadBytes() / 4);
        // buildDatagram fills the payload from rampSamples, so the expected bytes are the same
        // ramp read straight from memory.
        EXPECT_EQ (hex (plain.data() + kHeaderBytes, c.plainBytes - kHeaderBytes),
                   hex (reinterpret_cast<const uint8_t*> (samples.data()), samples.size() * 4));

        // Sealed payload opens with the header as sent and yields the same bytes.
        std::vector<uint8_t> opened (c.plainBytes - kHeaderBytes);
        // The sealed part is opened against the header bytes as they were sent, and the result
        // must equal the plain payload byte for byte.
        ASSERT_TRUE (openPayload (key, sealed.data(), sealed.data() + kHeaderBytes,
                                  static_cast<int> (sealed.size() - kHeaderBytes),
                                  opened.data(), static_cast<int> (opened.size())));
        EXPECT_EQ (hex (opened), hex (plain.data() + kHeaderBytes, opened.size()));
    }
    // The named size constants must agree with the lengths buildPacket actually returned above.
    EXPECT_EQ (kAudioPacketBytes, 1044u);
    EXPECT_EQ (kSealedAudioPacketBytes, 1084u);
    EXPECT_EQ (kTalkPacketBytes, 532u);
    EXPECT_EQ (kSealedTalkPacketBytes, 572u);
}

TEST (PacketLayout, PlainPayloadFloatBytes)
{
    const float samples[] = { 0.0f, 0.5f, -0.5f, 1.0f };
    uint8_t bytes[sizeof (samples)];
    // In IEEE-754 single precision, 0.5f is 0x3f000000 and 1.0f is 0x3f800000. Written least
    // significant byte first, these become "0000003f" and "0000803f".
    writeSamples (samples, 4, bytes);
    EXPECT_EQ (hex (bytes, sizeof (bytes)), "00000000"
                                            "0000003f"
                                            "000000bf"
                                            "0000803f");
}

TEST (ControlDatagrams, Layouts)
{
    // This code has 40 characters, more than the 32-byte limit. first32 is the part the HOST and
    // JOIN writers are expected to keep.
    const std::string code40 = "abcdefghijklmnopqrstuvwxyz0123456789-_ab";
    const std::string first32 = code40.substr (0, 32);
    const auto asHex = [] (const std::string& text)
    {
        return hex (reinterpret_cast<const uint8_t*> (text.data()), text.size());
    };

    struct Case
    {
        const char* name;
        size_t (*write) (uint8_t*);
        std::string bytes;
    };
    // HOST and JOIN are the four-byte tag, version byte 01 and at most 32 code bytes. SUBS is the
    // tag and the version byte, while KEEP and UNSB are the bare tag. An empty view writes only
    // the tag and the version.
    const Case cases[] = {
        { "HOST generated code",
          [] (uint8_t* out)
          { return writeHostAnnounce ("kvoxa-abcdefgh", out); },
          asHex ("HOST") + "01" + asHex ("kvoxa-abcdefgh") },
        { "HOST at most 32 code bytes",
          [] (uint8_t* out)
          { return writeHostAnnounce ("abcdefghijklmnopqrstuvwxyz0123456789-_ab", out); },
          asHex ("HOST") + "01" + asHex (first32) },
        { "JOIN",
          [] (uint8_t* out)
          { return writeJoinRequest ("kvoxa-23456789", out); },
          asHex ("JOIN") + "01" + asHex ("kvoxa-23456789") },
        { "JOIN first 32 bytes",
          [] (uint8_t* out)
          { return writeJoinRequest ("abcdefghijklmnopqrstuvwxyz0123456789-_ab", out); },
          asHex ("JOIN") + "01" + asHex (first32) },
        { "HOST empty view",
          [] (uint8_t* out)
          { return writeHostAnnounce (std::string_view(), out); },
          asHex ("HOST") + "01" },
        { "JOIN empty view",
          [] (uint8_t* out)
          { return writeJoinRequest (std::string_view(), out); },
          asHex ("JOIN") + "01" },
        { "SUBS", [] (uint8_t* out)
          { return writeSubscribeRequest (out); },
          asHex ("SUBS") + "01" },
        { "KEEP", [] (uint8_t* out)
          { return writeKeepAlive (out); },
          asHex ("KEEP") },
        { "UNSB", [] (uint8_t* out)
          { return writeUnsubscribeRequest (out); },
          asHex ("UNSB") },
    };
    for (const auto& c : cases)
    {
        // A guard byte past the largest datagram catches writes beyond the returned length.
        uint8_t out[kLargestControlDatagram + 1];
        // The 0xee fill exposes any stray write past the returned length n at the guard slot,
        // while the hex compare checks the first n bytes.
        std::fill (std::begin (out), std::end (out), uint8_t (0xee));
        const size_t n = c.write (out);
        EXPECT_EQ (hex (out, n), c.bytes) << c.name;
        EXPECT_EQ (out[kLargestControlDatagram], 0xee) << c.name;
    }

    uint8_t host[kLargestControlDatagram];
    // 19 = 4 tag bytes + 1 version byte + 14 code bytes, and the return value is the number of
    // bytes to send.
    EXPECT_EQ (writeHostAnnounce ("kvoxa-abcdefgh", host), 19u);
}
