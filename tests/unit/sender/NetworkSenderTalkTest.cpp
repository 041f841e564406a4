/*
 * Checks the talkback path: datagrams sent to the sender's port are parsed as talk packets, and
 * accepted ones reach the RecordingSink. talkPacket builds packets with buildPacket and
 * makeTalkHeader, sealed when given a key. Each case sends a datagram that must be refused, then a
 * one-sample marker that must be accepted, and expectOnlyMarker checks the sink holds the marker
 * alone. The sender reads its socket in order, so the marker's arrival shows the refused datagram
 * has already been handled.
 */
#include "NetworkSenderFixture.h"

#include <cmath>
#include <limits>

namespace kestrelix::test
{
namespace
{
    std::vector<uint8_t> talkPacket (const std::vector<float>& samples, double rate, const StreamKey* key = nullptr)
    {
        // Header, seal overhead and 4 bytes per float, enough for a plain or a sealed packet; the
        // buffer is then cut to the length buildPacket reports, e.g. 128 plain samples give
        // kHeaderBytes + 512.
        std::vector<uint8_t> out (kHeaderBytes + kSealOverhead + 4 * samples.size());
        const auto length = buildPacket (makeTalkHeader (rate, 7, uint16_t (samples.size())), samples.data(), key, out.data());
        out.resize (length);
        return out;
    }

    // A single 0.125 sample, so it cannot be confused with the 0.3 samples of the refused packets.
    const std::vector<float> kMarker { 0.125f };

    struct Hostile
    {
        const char* name;
        std::vector<uint8_t> (*make) (const StreamKey& key);
        // Chooses whether the subscribed listener or the unsubscribed stranger sends the datagram.
        bool fromSubscriber;
    };
} // namespace

// Talkback plays in the producer's monitors, so anything not from a current
// subscriber, or malformed, or sealed without a key, is dropped. Each case
// sends the hostile datagram, then a valid marker from a subscriber: only
// the marker may reach the sink.
class NetworkSenderTalk : public NetworkSenderFixture
{
protected:
    void expectOnlyMarker (LoopbackPeer& markerPeer, const std::vector<uint8_t>& marker)
    {
        markerPeer.send (sender.getBoundPort(), marker);
        ASSERT_TRUE (eventually ([&]
                                 { return ! sink.taken().empty(); }));
        juce::Thread::sleep (5); // a second push that must not come needs a window to show in
        const auto pushes = sink.taken();
        ASSERT_EQ (pushes.size(), 1u) << "the hostile packet reached the monitors";
        EXPECT_EQ (pushes[0].samples, kMarker);
        sink.clear();
    }
};

TEST_F (NetworkSenderTalk, HostileTalkbackIsDroppedWithoutAKey)
{
    LoopbackPeer listener, stranger;
    subscribe (listener, "KEEP");
    const Hostile cases[] = {
        { "foreign source", [] (const StreamKey&)
          { return talkPacket (std::vector<float> (128, 0.3f), 48000.0); },
          false },
        { "4097 frames", [] (const StreamKey&)
          { return talkPacket (std::vector<float> (4097, 0.3f), 48000.0); },
          true },
        { "2 channels", [] (const StreamKey&)
          {
              auto p = talkPacket (std::vector<float> (128, 0.3f), 48000.0);
              // Rewrites header byte 5 to 2, the field this case names as the channel count.
              p[5] = 2;
              return p;
          },
          true },
        { "rate 1 Hz", [] (const StreamKey&)
          { return talkPacket (std::vector<float> (4096, 0.3f), 1.0); },
          true },
        { "rate 0", [] (const StreamKey&)
          { return talkPacket (std::vector<float> (128, 0.3f), 0.0); },
          true },
        { "rate 1 MHz", [] (const StreamKey&)
          { return talkPacket (std::vector<float> (128, 0.3f), 1.0e6); },
          true },
        { "sealed but no key", [] (const StreamKey& k)
          { return talkPacket (std::vector<float> (128, 0.3f), 48000.0, &k); },
          true },
        { "shorter than its frame count", [] (const StreamKey&)
          {
              auto p = talkPacket (std::vector<float> (128, 0.3f), 48000.0);
              // Removes the last float, leaving the payload 4 bytes short of what the frame count
              // promises.
              p.resize (p.size() - 4);
              return p;
          },
          true },
        { "header only", [] (const StreamKey&)
          {
              auto p = talkPacket (std::vector<float> (128, 0.3f), 48000.0);
              p.resize (19);
              return p;
          },
          true },
        { "larger than any legal datagram", [] (const StreamKey&)
          {
              auto p = talkPacket (std::vector<float> (100, 0.3f), 48000.0);
              // Zero padding takes the datagram one byte past kLargestTalkDatagram.
              p.resize (kLargestTalkDatagram + 1, 0);
              return p;
          },
          true },
    };

    StreamKey key;
    ASSERT_TRUE (deriveKeyForLiveCode ("kvoxa-abcdefgh", key));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        (c.fromSubscriber ? listener : stranger).send (sender.getBoundPort(), c.make (key));
        expectOnlyMarker (listener, talkPacket (kMarker, 48000.0));
    }
}

TEST_F (NetworkSenderTalk, AcceptedVoiceIsMadeFiniteAndClampedAndPassedOnWhole)
{
    LoopbackPeer listener;
    subscribe (listener);
    const auto inf = std::numeric_limits<float>::infinity();
    listener.send (sender.getBoundPort(),
                   talkPacket ({ std::nanf (""), inf, -inf, 5.0f, -5.0f, 0.5f, 1.0e-3f }, 44100.0));
    ASSERT_TRUE (eventually ([&]
                             { return ! sink.taken().empty(); }));
    const auto push = sink.taken().at (0);
    EXPECT_EQ (push.samples, (std::vector<float> { 0.0f, 0.0f, 0.0f, 1.0f, -1.0f, 0.5f, 1.0e-3f }));
    EXPECT_EQ (push.rate, 44100.0);
    sink.clear();

    // The full 4096 frames arrive as a single push.
    listener.send (sender.getBoundPort(), talkPacket (std::vector<float> (4096, 0.25f), 48000.0));
    ASSERT_TRUE (eventually ([&]
                             { return ! sink.taken().empty(); }));
    EXPECT_EQ (sink.taken().at (0).samples.size(), 4096u);
}

// While the stream is keyed only sealed talkback from the relay is heard.
TEST_F (NetworkSenderTalk, WhileKeyedOnlySealedTalkbackFromTheRelayIsHeard)
{
    LoopbackPeer relay, listener;
    const std::string code = "kvoxa-abcdefgh";
    sender.setRelay ("127.0.0.1", relay.port(), code);
    ASSERT_FALSE (relay.receiveStartingWith ("HOST").empty());
    subscribe (relay, "KEEP");
    subscribe (listener, "KEEP");

    StreamKey key, wrong;
    ASSERT_TRUE (deriveKeyForLiveCode (code, key));
    ASSERT_TRUE (deriveKeyForLiveCode ("kvoxa-zzzzzzzz", wrong));
    const std::vector<float> voice (128, 0.3f);

    struct Case
    {
        const char* name;
        LoopbackPeer* from;
        std::vector<uint8_t> packet;
    };
    // Flipping a bit of the last byte spoils the seal, so opening must fail even with the right
    // key.
    auto badTag = talkPacket (voice, 48000.0, &key);
    badTag.back() ^= 0x01;
    const Case cases[] = {
        { "plain from a listener", &listener, talkPacket (voice, 48000.0) },
        { "sealed from a listener", &listener, talkPacket (voice, 48000.0, &key) },
        { "plain from the relay", &relay, talkPacket (voice, 48000.0) },
        { "sealed under another key", &relay, talkPacket (voice, 48000.0, &wrong) },
        { "bad tag", &relay, badTag },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.from->send (sender.getBoundPort(), c.packet);
        // While keyed, the only accepted form is a packet from the relay sealed with the code's
        // key, so the marker is built that way.
        expectOnlyMarker (relay, talkPacket (kMarker, 48000.0, &key));
    }
}
} // namespace kestrelix::test
