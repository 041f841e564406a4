// The checks readers apply before a packet is used: anything failing is dropped.

#include "PacketBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace kestrelix;
using kestrelix::test::hex;

namespace
{
// Selects the key the reader is given: none, the key the sender sealed with, or a key derived from
// a different code.
enum class ReaderKey
{
    none,
    right,
    wrong
};

using Mutation = std::function<void (std::vector<uint8_t>&)>;

// One scenario: the header's frame count, whether the sender seals, the reader's key, a change
// applied to the built bytes, and the verdict the reader must return.
struct ReaderCase
{
    std::string name;
    int frameCount;
    bool sealed;
    ReaderKey readerKey;
    Mutation mutate;
    bool accepted;
};

// Mutation that leaves the datagram exactly as built.
void keep (std::vector<uint8_t>&) {}

// Overwrites a single byte, always at a header offset in these cases: 4 version, 5 channels, 6
// reserved, 7 flags, 9 rate, 12 sequence, 16 frame count.
Mutation setByte (size_t offset, uint8_t value)
{
    return [=] (std::vector<uint8_t>& p)
    { p[offset] = value; };
}

// Replaces the four magic bytes at offsets 0..3.
Mutation setMagic (const char* magic)
{
    return [=] (std::vector<uint8_t>& p)
    { std::copy (magic, magic + 4, p.begin()); };
}

// Grows or shrinks the datagram relative to its built size, padding growth with 0x5c. delta must
// leave a non-negative size, because the result is cast to size_t.
Mutation resizeBy (long delta)
{
    return [=] (std::vector<uint8_t>& p)
    {
        p.resize (static_cast<size_t> (static_cast<long> (p.size()) + delta), 0x5c);
    };
}

// Clears bytes 8..11, the sample-rate field, leaving every other field intact.
void zeroRate (std::vector<uint8_t>& p)
{
    std::fill (p.begin() + 8, p.begin() + 12, uint8_t (0));
}

// Truncates to an absolute length, unlike resizeBy, which is relative to the built size.
Mutation cutTo (size_t length)
{
    return [=] (std::vector<uint8_t>& p)
    { p.resize (length); };
}

using Reader = bool (*) (const uint8_t*, size_t, const StreamKey*, StreamPacketHeader&, float*);

// Builds the case's packet, applies its mutation and reads it. On acceptance
// the samples must be the ones sent; the reader must never write past what
// the header promises.
void runReaderCases (const std::vector<ReaderCase>& cases, Reader read,
                     StreamPacketHeader (*makeHeader) (double, uint32_t, uint16_t))
{
    // Keys from two different codes: the wrong one must never open what the sender's key sealed.
    const auto senderKey = test::keyOf ("kvoxa-abcdefgh");
    const auto wrongKey = test::keyOf ("kvoxa-23456789");
    // The sample buffer has room for twice kMaxAudioFrames plus 64 extra slots. Every slot starts
    // as the guard value, so any write the reader makes becomes visible.
    constexpr size_t capacity = 2 * kMaxAudioFrames;
    constexpr float guard = 12345.0f;

    for (const auto& c : cases)
    {
        // Every case uses sequence 42 at 48000 Hz, and both are checked after acceptance. The
        // frame count is cast to 16 bits, so 65535 is the largest count a case can state.
        const auto header = makeHeader (48000.0, 42, static_cast<uint16_t> (c.frameCount));
        auto packet = test::buildDatagram (header, c.sealed ? &senderKey : nullptr);
        // The mutation runs after building and sealing, so any changed byte under a seal must make
        // opening fail.
        c.mutate (packet);

        const StreamKey* key = c.readerKey == ReaderKey::right   ? &senderKey
                               : c.readerKey == ReaderKey::wrong ? &wrongKey
                                                                 : nullptr;
        std::vector<float> samples (capacity + 64, guard);
        StreamPacketHeader readBack;
        const bool accepted = read (packet.data(), packet.size(), key, readBack, samples.data());
        EXPECT_EQ (accepted, c.accepted) << c.name;

        // Slots from promised onward must keep the guard. promised is channels × frames capped at
        // capacity, so for 65535 frames × 2 channels the check starts at the end of capacity.
        const size_t promised = std::min (capacity, static_cast<size_t> (header.channels) * header.frameCount);
        for (size_t i = promised; i < samples.size(); ++i)
            if (samples[i] != guard)
            {
                ADD_FAILURE() << c.name << ": sample " << i << " written past the payload";
                break;
            }

        // Contents are compared only when the reader accepted as expected; a wrong verdict is
        // already reported above. The expected data is the ramp rebuilt at the promised length,
        // the same values buildDatagram sent.
        if (accepted && c.accepted)
        {
            EXPECT_EQ (readBack.sequence, 42u) << c.name;
            EXPECT_EQ (readBack.frameCount, c.frameCount) << c.name;
            const auto sent = test::rampSamples (promised);
            EXPECT_EQ (hex (reinterpret_cast<const uint8_t*> (samples.data()), promised * 4),
                       hex (reinterpret_cast<const uint8_t*> (sent.data()), promised * 4))
                << c.name;
        }
    }
}

// What both readers check alike: the key against the seal, the frame count
// against the reader's largest, and a datagram cut short.
std::vector<ReaderCase> casesOfBothReaders (int maxFrames)
{
    const auto none = ReaderKey::none;
    const auto right = ReaderKey::right;
    const auto wrong = ReaderKey::wrong;
    const auto max = "frameCount " + std::to_string (maxFrames);
    const auto over = "frameCount " + std::to_string (maxFrames + 1);
    // Plain packets pass whether or not the reader holds a key, but sealed ones need the right
    // key. A frame count of zero or of maxFrames + 1 is refused, and so is any datagram shorter
    // than header plus payload, including one that is only a header.
    return {
        { "plain, reader without key", 128, false, none, keep, true },
        { "plain, reader with key", 128, false, right, keep, true },
        { "sealed, right key", 128, true, right, keep, true },
        { "sealed, no key", 128, true, none, keep, false },
        { "sealed, wrong key", 128, true, wrong, keep, false },
        { "frameCount 0", 0, false, none, keep, false },
        { "frameCount 1", 1, false, none, keep, true },
        { max, maxFrames, false, none, keep, true },
        { max + ", sealed", maxFrames, true, right, keep, true },
        { over, maxFrames + 1, false, none, keep, false },
        { over + ", sealed", maxFrames + 1, true, right, keep, false },
        { "header only", 128, false, none, cutTo (20), false },
        { "19 bytes", 128, false, none, cutTo (19), false },
        { "plain one byte short", 128, false, none, resizeBy (-1), false },
        { "sealed one byte short", 128, true, right, resizeBy (-1), false },
    };
}
} // namespace

TEST (ReaderChecks, AudioPackets)
{
    const auto none = ReaderKey::none;
    const auto right = ReaderKey::right;
    // 8192 is the audio reader's largest accepted frame count.
    auto cases = casesOfBothReaders (8192);
    // Audio-only rules: the magic must match exactly, case included; the version must be 1,
    // channels 2 and byte 6 zero; the flag must match how the packet was built. Trailing bytes are
    // ignored, but a sealed packet cut by 40 bytes is refused. Writing 129 at offset 16 promises
    // one frame more than was sent.
    cases.insert (cases.end(), {
                                   { "magic AUD1", 128, false, none, setMagic ("AUD1"), false },
                                   { "magic TALK", 128, false, none, setMagic ("TALK"), false },
                                   { "magic aud0", 128, false, none, setMagic ("aud0"), false },
                                   { "version 0", 128, false, none, setByte (4, 0), false },
                                   { "version 2", 128, false, none, setByte (4, 2), false },
                                   { "channels 1", 128, false, none, setByte (5, 1), false },
                                   { "channels 3", 128, false, none, setByte (5, 3), false },
                                   { "byte 6 non-zero", 128, false, none, setByte (6, 1), false },
                                   { "byte 6 non-zero, sealed", 128, true, right, setByte (6, 0x80), false },
                                   { "sample rate 0 is still a packet", 128, false, none, zeroRate, true },
                                   { "frameCount 0, sealed", 0, true, right, keep, false },
                                   { "frameCount 65535", 65535, false, none, keep, false },
                                   { "empty", 128, false, none, cutTo (0), false },
                                   { "plain with trailing bytes", 128, false, none, resizeBy (16), true },
                                   { "sealed cut to plain length", 128, true, right, resizeBy (-40), false },
                                   { "sealed with trailing bytes", 128, true, right, resizeBy (16), true },
                                   { "plain promising more frames than sent", 128, false, none, setByte (16, 129), false },
                                   { "sealed flag on a plain packet, no key", 128, false, none, setByte (7, 1), false },
                                   { "sealed flag on a plain packet, key", 128, false, right, setByte (7, 1), false },
                                   { "sealed, sequence changed", 128, true, right, setByte (12, 43), false },
                               });
    runReaderCases (cases, readAudioPacket, makeAudioHeader);
}

TEST (ReaderChecks, TalkbackPackets)
{
    const auto none = ReaderKey::none;
    const auto right = ReaderKey::right;
    // The talkback reader allows at most 4096 frames and needs one channel and the TALK magic, but
    // it accepts any version byte. Byte 9 lies inside the sealed rate field, so changing it must
    // fail.
    auto cases = casesOfBothReaders (4096);
    cases.insert (cases.end(), {
                                   { "magic AUD0", 128, false, none, setMagic ("AUD0"), false },
                                   { "magic TALX", 128, false, none, setMagic ("TALX"), false },
                                   { "version 0 is not checked", 128, false, none, setByte (4, 0), true },
                                   { "version 255 is not checked", 128, false, none, setByte (4, 255), true },
                                   { "channels 0", 128, false, none, setByte (5, 0), false },
                                   { "channels 2", 128, false, none, setByte (5, 2), false },
                                   { "3 bytes", 128, false, none, cutTo (3), false },
                                   { "plain with trailing bytes", 128, false, none, resizeBy (7), true },
                                   { "sealed with trailing bytes", 128, true, right, resizeBy (7), true },
                                   { "sealed flag on a plain packet", 128, false, right, setByte (7, 1), false },
                                   { "sealed, rate changed", 128, true, right, setByte (9, 0x44), false },
                               });
    runReaderCases (cases, readTalkPacket, makeTalkHeader);
}

TEST (ReaderChecks, ControlDatagramsAtTheSender)
{
    using namespace std::string_literals;
    struct Case
    {
        std::string bytes;
        ControlKind kind;
    };
    // Entries containing a zero byte use the s suffix so the string keeps it; a plain literal
    // would end at the first zero.
    const Case cases[] = {
        { "", ControlKind::none },
        { "KEE", ControlKind::none },
        { "SUB", ControlKind::none },
        { "KEEP", ControlKind::keepAlive },
        { "KEEP\x01"s, ControlKind::keepAlive },
        { "SUBS", ControlKind::subscribe },
        { "SUBS\x01"s, ControlKind::subscribe },
        { "SUBS\x00"s, ControlKind::subscribe },
        { "SUBS\x02"s, ControlKind::subscribe },
        { "SUBS\xff"s, ControlKind::subscribe },
        { "SUBS\x01 and trailing bytes"s, ControlKind::subscribe },
        { "UNSB", ControlKind::unsubscribe },
        { "TALK\x01\x01\x00\x00"s, ControlKind::talk },
        { "HOST\x01kvoxa-abcdefgh"s, ControlKind::none },
        { "JOIN\x01kvoxa-abcdefgh"s, ControlKind::none },
        { "AUD0\x01\x02\x00\x00"s, ControlKind::none },
        { "keep", ControlKind::none },
        { " KEEP", ControlKind::none },
        { "\0\0\0\0"s, ControlKind::none },
    };
    // The classifier reads only a leading four-byte tag, matched case-sensitively at offset zero,
    // and ignores everything after it, including any version byte after SUBS. HOST, JOIN and audio
    // datagrams classify as none here.
    for (const auto& c : cases)
        EXPECT_EQ (classifySenderDatagram (reinterpret_cast<const uint8_t*> (c.bytes.data()), c.bytes.size()), c.kind)
            << hex (reinterpret_cast<const uint8_t*> (c.bytes.data()), c.bytes.size());

    EXPECT_EQ (classifySenderDatagram (nullptr, 5), ControlKind::none);
    // A length below four hides the bytes that would otherwise match.
    const uint8_t keepBytes[] = { 'K', 'E', 'E', 'P' };
    // keepBytes holds a full KEEP tag, so the rejection at length 3 shows that the length, not the
    // content, decides.
    EXPECT_EQ (classifySenderDatagram (keepBytes, 3), ControlKind::none);
}
