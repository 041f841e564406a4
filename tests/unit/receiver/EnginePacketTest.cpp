// What the engine accepts from the network, and what a packet may change.

#include "EngineTestSupport.h"

#include "receiver/ReceiverEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace kestrelix;
using namespace kestrelix::test;

namespace
{
using Bytes = std::vector<uint8_t>;

// A loopback peer plus an engine connected to it. With withCode the engine holds kCode, so sealed
// packets can be opened; without it, the engine is given an empty code.
struct Session
{
    LoopbackPeer peer;
    ReceiverEngine engine;

    explicit Session (bool withCode)
    {
        engine.connect ("127.0.0.1", peer.port, "test", withCode ? kCode : "");
        engine.getJitter().setTarget (1 << 30); // nothing plays; the fill shows what was written
    }
    int fill() { return engine.getJitter().getFill(); }
};

// Spins until the millisecond counter moves on. After this, an accepted packet must stamp a
// getLastPacketMs different from the value read before the wait; without it, a packet handled in
// the same millisecond could leave the stamp equal and fail the EXPECT_NE.
void waitTick()
{
    const auto start = juce::Time::getMillisecondCounter();
    while (juce::Time::getMillisecondCounter() == start)
        juce::Thread::sleep (1);
}
} // namespace

// Each row builds one datagram, feeds it to a fresh session and checks fill, last-packet time,
// sender rate, rate-change count and status. A rejected row must leave all of these at their
// starting values, so every check has to run before any of this state is touched.
TEST (ReceiverEnginePackets, ChecksEveryFieldAndOpensBeforeAnythingChanges)
{
    const auto right = codeKey();
    const auto wrong = codeKey ("kvoxa-zzzzzzzz");

    struct Row
    {
        const char* name;
        bool engineHasKey;
        std::function<Bytes()> make;
        bool accepted;
    };

    // Offsets as the rows use them: magic 0-3, version 4, channels 5, byte 6, flags 7,
    // little-endian rate 8-11, sequence 12-15, little-endian frame count 16-17, bytes 18-19
    // unchecked, samples from 20. In "frame count 8193", bytes 0x01 and 0x20 read as 0x2001 =
    // 8193, and the size becomes 20 + 8 bytes per stereo frame times 8193.
    const Row rows[] = {
        { "plain, no key", false, []
          { return packet ("AUD0", 48000, 1, 128, nullptr); },
          true },
        { "plain, key held", true, []
          { return packet ("AUD0", 48000, 1, 128, nullptr); },
          true },
        { "sealed, right key", true, [&]
          { return packet ("AUD0", 48000, 1, 128, &right); },
          true },
        { "sealed, no key", false, [&]
          { return packet ("AUD0", 48000, 1, 128, &right); },
          false },
        { "sealed, wrong key", true, [&]
          { return packet ("AUD0", 48000, 1, 128, &wrong); },
          false },
        { "sealed, sequence altered", true, [&]
          { auto p = packet ("AUD0", 48000, 1, 128, &right); p[12] ^= 1; return p; },
          false },
        { "sealed, tag altered", true, [&]
          { auto p = packet ("AUD0", 48000, 1, 128, &right); p[20 + 30] ^= 1; return p; },
          false },
        { "sealed, one byte short", true, [&]
          { auto p = packet ("AUD0", 48000, 1, 128, &right); p.pop_back(); return p; },
          false },
        { "plain, one byte short", false, []
          { auto p = packet ("AUD0", 48000, 1, 128, nullptr); p.pop_back(); return p; },
          false },
        { "19 bytes", false, []
          { auto p = packet ("AUD0", 48000, 1, 128, nullptr); p.resize (19); return p; },
          false },
        { "magic AUD1", false, []
          { auto p = packet ("AUD0", 48000, 1, 128, nullptr); p[3] = '1'; return p; },
          false },
        { "version 2", false, []
          { auto p = packet ("AUD0", 48000, 1, 128, nullptr); p[4] = 2; return p; },
          false },
        { "channels 1", false, []
          { auto p = packet ("AUD0", 48000, 1, 128, nullptr); p[5] = 1; return p; },
          false },
        { "byte 6 set", false, []
          { auto p = packet ("AUD0", 48000, 1, 128, nullptr); p[6] = 1; return p; },
          false },
        { "frame count 0", false, []
          { auto p = packet ("AUD0", 48000, 1, 128, nullptr); p[16] = 0; p[17] = 0; return p; },
          false },
        { "frame count 8193", false, []
          { auto p = packet ("AUD0", 48000, 1, 128, nullptr); p.resize (20 + 8 * 8193); p[16] = 0x01; p[17] = 0x20; return p; },
          false },
        { "frame count 8192", false, []
          { return packet ("AUD0", 48000, 1, 8192, nullptr); },
          true },
        { "bytes 18-19 and other flag bits are not checked", false, []
          { auto p = packet ("AUD0", 48000, 1, 128, nullptr); p[7] |= 0x80; p[18] = 7; p[19] = 9; return p; },
          true },
        { "rate 1e9 (forged)", false, []
          { return packet ("AUD0", 1000000000u, 1, 128, nullptr); },
          false },
        { "rate 0xffffffff", false, []
          { return packet ("AUD0", 0xffffffffu, 1, 128, nullptr); },
          false },
        { "rate 7999", false, []
          { return packet ("AUD0", 7999, 1, 128, nullptr); },
          false },
        { "rate 384001", false, []
          { return packet ("AUD0", 384001, 1, 128, nullptr); },
          false },
        { "rate 8000", false, []
          { return packet ("AUD0", 8000, 1, 128, nullptr); },
          true },
        { "rate 384000", false, []
          { return packet ("AUD0", 384000, 1, 128, nullptr); },
          true },
        { "rate 0 keeps the rate", false, []
          { return packet ("AUD0", 0, 1, 128, nullptr); },
          true },
        { "T but not TALK", false, []
          { auto p = packet ("AUD0", 48000, 1, 128, nullptr); p[0] = 'T'; return p; },
          false },
    };

    for (const auto& row : rows)
    {
        // The row name is attached to every failure reported inside this iteration.
        SCOPED_TRACE (row.name);
        Session s (row.engineHasKey);
        const auto bytes = row.make();
        // Read before waitTick, so an accepted packet is guaranteed a later millisecond than this
        // value.
        const auto lastBefore = s.engine.getLastPacketMs();
        waitTick();

        s.engine.handleInboundPacket (bytes.data(), static_cast<int> (bytes.size()));

        // Decodes the little-endian rate as the engine sees it; for example 48000 arrives as 0x80
        // 0xBB 0x00 0x00. A datagram shorter than 12 bytes yields 0, which only rejected rows can
        // produce.
        const uint32_t rate = bytes.size() >= 12 ? (bytes[8] | (bytes[9] << 8) | (bytes[10] << 16) | (uint32_t (bytes[11]) << 24)) : 0;
        // For 128 frames the bytes are 0x80 and 0x00, so frames is 128 and the fill must grow by
        // exactly that.
        const int frames = bytes.size() >= 18 ? (bytes[16] | (bytes[17] << 8)) : 0;
        if (row.accepted)
        {
            // The huge target set in Session keeps the buffer from playing, so the fill equals the
            // frames this one packet wrote.
            EXPECT_EQ (s.fill(), frames);
            EXPECT_NE (s.engine.getLastPacketMs(), lastBefore);
            // A rate of 0 is accepted but leaves the sender rate unset and counts no change. Any
            // other accepted rate counts as one change from the initial state.
            EXPECT_EQ (s.engine.getSenderRate(), rate == 0 ? 0.0 : double (rate));
            EXPECT_EQ (s.engine.getRateChanges(), rate == 0 ? 0 : 1);
            // The target of 1 << 30 frames is never reached, so every accepted packet leaves the
            // engine Buffering.
            EXPECT_EQ (s.engine.getStatus(), ReceiverStatus::Buffering);
        }
        else
        {
            EXPECT_EQ (s.fill(), 0);
            EXPECT_EQ (s.engine.getLastPacketMs(), lastBefore);
            EXPECT_EQ (s.engine.getSenderRate(), 0.0);
            EXPECT_EQ (s.engine.getRateChanges(), 0);
        }
    }
}

// NaN and infinity are stored as 0, while the finite -1.0e30 passes through unchanged: samples are
// not clamped, only non-finite ones are silenced.
TEST (ReceiverEnginePackets, NonFiniteSamplesReachTheBufferAsSilence)
{
    Session s (false);
    auto bytes = packet ("AUD0", 48000, 1, 4, nullptr);
    const float bad[] = { std::nanf (""), std::numeric_limits<float>::infinity(), -1.0e30f, 0.5f };
    // The samples start right after the 20-byte header. The four floats overwrite the first two
    // stereo frames of the four-frame packet.
    std::memcpy (bytes.data() + 20, bad, sizeof (bad));
    s.engine.handleInboundPacket (bytes.data(), static_cast<int> (bytes.size()));
    // Lowering the target to 1 lets the next read prime the buffer and return the stored frames.
    s.engine.getJitter().setTarget (1);
    float out[8] {};
    ASSERT_EQ (s.engine.getJitter().read (out, 4), 4);
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[1], 0.0f);
    EXPECT_EQ (out[2], -1.0e30f);
    EXPECT_EQ (out[3], 0.5f);
}

TEST (ReceiverEnginePackets, SequenceRules)
{
    constexpr int n = 8; // frames per packet, small so that gaps fit the ring
    struct Step
    {
        uint32_t sequence;
        int fillAfter;
    };
    struct Row
    {
        const char* name;
        std::vector<Step> steps;
    };

    const Row rows[] = {
        { "in order, late, repeated, gap, large jump",
          { { 10, 8 }, { 11, 16 }, { 12, 24 }, { 9, 24 }, { 12, 24 }, { 1500, 24 + 1487 * n + n }, { 5000, n } } },
        { "1101 behind restarts", { { 2000, n }, { 900, n }, { 901, 2 * n } } },
        { "999 behind is dropped", { { 2000, n }, { 1002, n }, { 2001, 2 * n } } },
        { "duplicates", { { 5, n }, { 5, n }, { 5, n }, { 6, 2 * n } } },
        { "one lost", { { 5, n }, { 7, 3 * n } } },
        { "a gap of 2000 is filled, 2001 resets", { { 0, n }, { 2000, n + 1999 * n + n }, { 4002, n } } },
        { "32-bit wrap", { { 0xfffffffeu, n }, { 0xffffffffu, 2 * n }, { 0, 3 * n }, { 1, 4 * n }, { 0xffffffffu, 4 * n }, { 3, 6 * n } } },
        { "the first packet is taken whatever its number", { { 0x80000000u, n }, { 0x80000001u, 2 * n } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Session s (false);
        for (const auto& step : row.steps)
        {
            const auto bytes = packet ("AUD0", 48000, step.sequence, n, nullptr);
            s.engine.handleInboundPacket (bytes.data(), static_cast<int> (bytes.size()));
            EXPECT_EQ (s.fill(), step.fillAfter) << "after sequence " << step.sequence;
        }
    }
}

// Ring capacity is two seconds of the sender rate: 48000 gives 96000 and 44100 gives 88200. The
// first packet counts as the first rate change.
TEST (ReceiverEnginePackets, RateChangeReprepares2SecondsAndRestartsTheSequence)
{
    Session s (false);
    auto first = packet ("AUD0", 48000, 100, 128, nullptr);
    s.engine.handleInboundPacket (first.data(), static_cast<int> (first.size()));
    EXPECT_EQ (s.engine.getJitter().getCapacity(), 96000);

    auto other = packet ("AUD0", 44100, 7, 128, nullptr);
    s.engine.handleInboundPacket (other.data(), static_cast<int> (other.size()));
    EXPECT_EQ (s.engine.getSenderRate(), 44100.0);
    EXPECT_EQ (s.engine.getRateChanges(), 2);
    EXPECT_EQ (s.engine.getJitter().getCapacity(), 88200);
    // Sequence 7 lies behind 100, yet it is accepted: the rate change empties the buffer and
    // sequence tracking starts over from this packet.
    EXPECT_EQ (s.fill(), 128); // emptied, then this packet, despite its sequence
}

// With a 256-frame target, two 128-frame packets reach the target but still report Buffering. Only
// after a read has started playback does the next packet report Live.
TEST (ReceiverEnginePackets, StatusFollowsPriming)
{
    Session s (false);
    s.engine.getJitter().setTarget (256);
    for (uint32_t q = 0; q < 2; ++q)
    {
        auto p = packet ("AUD0", 48000, q, 128, nullptr);
        s.engine.handleInboundPacket (p.data(), static_cast<int> (p.size()));
    }
    EXPECT_EQ (s.engine.getStatus(), ReceiverStatus::Buffering);
    // Stereo: 64 frames need 128 floats.
    float block[2 * 64];
    s.engine.getJitter().read (block, 64);
    auto p = packet ("AUD0", 48000, 2, 128, nullptr);
    s.engine.handleInboundPacket (p.data(), static_cast<int> (p.size()));
    EXPECT_EQ (s.engine.getStatus(), ReceiverStatus::Live);
    s.engine.disconnect();
    EXPECT_EQ (s.engine.getStatus(), ReceiverStatus::Idle);
}
