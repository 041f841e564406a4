/*
 * Drives a running NetworkSender through loopback peers to check audio streaming, the subscriber
 * list, relay announcements and sealing, the test tone's schedule, binding and shutdown. The
 * fixture writes stereo frames into the ring; the sender's thread turns every 128 frames into one
 * packet for each current subscriber, and peers read the packets back and parse them with
 * readAudioPacket. The sender's clock moves only when a test calls advance, so keep-alive expiry,
 * the once-per-second HOST and the tone's pacing follow those calls rather than wall time. Waits
 * for the sender's thread are always bounded polls.
 */
#include "NetworkSenderFixture.h"

#include "common/protocol/Sealing.h"

#include <juce_core/juce_core.h>

namespace kestrelix::test
{
namespace
{
    // One parsed audio packet: its header and the interleaved stereo samples.
    struct Audio
    {
        StreamPacketHeader header;
        std::vector<float> samples;
    };

    bool parseAudio (const std::vector<uint8_t>& datagram, const StreamKey* key, Audio& audio)
    {
        // Room for kMaxAudioFrames stereo frames, zero-filled so values left over from an earlier
        // parse cannot pass for samples.
        audio.samples.assign (2 * kMaxAudioFrames, 0.0f);
        // A null key means a plain packet is expected; with a key the packet is opened, and the
        // result is false when it does not open, as the wrong-key check in the relay test relies
        // on.
        return readAudioPacket (datagram.data(), datagram.size(), key, audio.header, audio.samples.data());
    }

    std::vector<uint8_t> hostBytes (const std::string& code)
    {
        // An announcement is "HOST", a 0x01 byte, then the code with no terminator, so
        // "kvoxa-abcdefgh" gives 4 + 1 + 14 = 19 bytes.
        const auto text = std::string ("HOST\x01") + code;
        return std::vector<uint8_t> (text.begin(), text.end());
    }
} // namespace

using NetworkSenderStream = NetworkSenderFixture;

TEST_F (NetworkSenderStream, SubscriberReceivesEveryBlockInOrderWithTheRightHeader)
{
    LoopbackPeer peer;
    subscribe (peer);
    // Six blocks of 128 frames; frame n carries n / 65536 on the left and its negative on the
    // right.
    writeFrames (128 * 6, 0.0f);

    for (int packet = 0; packet < 6; ++packet)
    {
        const auto datagram = peer.receiveStartingWith ("AUD0");
        ASSERT_EQ (datagram.size(), kAudioPacketBytes);
        Audio audio;
        ASSERT_TRUE (parseAudio (datagram, nullptr, audio));
        EXPECT_EQ (audio.header.version, 1);
        EXPECT_EQ (audio.header.channels, 2);
        EXPECT_FALSE (audio.header.isSealed());
        EXPECT_EQ (audio.header.sampleRate, 48000u);
        // The first packet to this subscriber is sequence 0, and each later packet adds one.
        EXPECT_EQ (audio.header.sequence, uint32_t (packet));
        ASSERT_EQ (audio.header.frameCount, 128);
        for (int i = 0; i < 128; ++i)
        {
            // Packet p's frame i is frame p * 128 + i of what was written, e.g. packet 2, frame 5
            // is 261 / 65536. Exact equality holds because these small integers divided by 65536
            // are exact floats.
            const auto expected = float (packet * 128 + i) / 65536.0f;
            ASSERT_EQ (audio.samples[size_t (2 * i)], expected);
            ASSERT_EQ (audio.samples[size_t (2 * i + 1)], -expected);
        }
    }
}

TEST_F (NetworkSenderStream, StreamOffSendsNothingFreezesTheSequenceAndStillDrainsTheRing)
{
    LoopbackPeer peer;
    subscribe (peer);
    writeFrames (128 * 2, 0.0f);
    // Both packets are consumed here, so the next sequence the stream would use is 2.
    ASSERT_EQ (peer.receiveStartingWith ("AUD0").size(), kAudioPacketBytes);
    ASSERT_EQ (peer.receiveStartingWith ("AUD0").size(), kAudioPacketBytes);

    sender.setSendEnabled (false);
    // With sending off the ring must still empty, or the writer would find no room; collect then
    // shows that nothing went out.
    writeFrames (128 * 10, 1000.0f);
    EXPECT_TRUE (eventually ([&]
                             { return ring.framesReady() == 0; }))
        << "the ring must keep draining";
    EXPECT_TRUE (peer.collect (100).empty());

    sender.setSendEnabled (true);
    writeFrames (128, 5000.0f);
    Audio audio;
    // This packet carries 5000 / 65536, which shows the frames written while off were discarded
    // rather than queued, and its sequence 2 shows none of them was counted.
    ASSERT_TRUE (parseAudio (peer.receiveStartingWith ("AUD0"), nullptr, audio));
    EXPECT_EQ (audio.header.sequence, 2u) << "no packet was counted while the stream was off";
    EXPECT_EQ (audio.samples[0], 5000.0f / 65536.0f);
}

TEST_F (NetworkSenderStream, WithoutSubscribersTheRingIsDrainedAndNothingIsSent)
{
    // Twenty blocks with nobody subscribed; the ring emptying shows the thread consumes audio even
    // with no one to send it to.
    writeFrames (128 * 20, 0.0f);
    EXPECT_TRUE (eventually ([&]
                             { return ring.framesReady() == 0; }));

    LoopbackPeer peer;
    subscribe (peer);
    writeFrames (128, 0.0f);
    Audio audio;
    ASSERT_TRUE (parseAudio (peer.receiveStartingWith ("AUD0"), nullptr, audio));
    // Sequence 0 shows that blocks drained without subscribers did not advance the count.
    EXPECT_EQ (audio.header.sequence, 0u);
}

TEST_F (NetworkSenderStream, KeepAliveHoldsASubscriberAndSilenceDropsIt)
{
    LoopbackPeer keeper, quiet;
    subscribe (keeper);
    subscribe (quiet);
    keeper.send (sender.getBoundPort(), "KEEP");
    // Twelve seconds of clock pass; the keeper refreshes every 1000 ms, while the quiet peer goes
    // 12000 ms without a message.
    for (int second = 0; second < 12; ++second)
    {
        advance (1000.0);
        keeper.send (sender.getBoundPort(), "KEEP");
        // The keep-alive is meant to be seen before the clock moves on; seen
        // later it only looks fresher. (No marker here: the quiet peer may be
        // pruned meanwhile, which the marker's count would take for a fault.)
        juce::Thread::sleep (5);
    }
    ASSERT_TRUE (eventually ([&]
                             { return sender.getSubscriberCount() == 1; }));
    writeFrames (128, 0.0f);
    EXPECT_EQ (keeper.receiveStartingWith ("AUD0").size(), kAudioPacketBytes);
    EXPECT_TRUE (quiet.collect (50).empty());
    // The ghost hint must be false once a keep-alive has been handled.
    EXPECT_TRUE (sender.getGhostWarning() == false) << "a keep-alive clears the hint";

    // 5100 ms with no keep-alive is enough to drop even the keeper.
    advance (5100.0);
    EXPECT_TRUE (eventually ([&]
                             { return sender.getSubscriberCount() == 0; }));
}

TEST_F (NetworkSenderStream, UnsubscribeFromAnotherPortChangesNothing)
{
    LoopbackPeer peer, stranger;
    subscribe (peer);
    stranger.send (sender.getBoundPort(), "UNSB");
    // Without this the count check could pass only because the stranger's UNSB had not been read
    // yet.
    ASSERT_TRUE (handledSoFar());
    EXPECT_EQ (sender.getSubscriberCount(), 1);
    peer.send (sender.getBoundPort(), "UNSB");
    EXPECT_TRUE (eventually ([&]
                             { return sender.getSubscriberCount() == 0; }));
}

TEST_F (NetworkSenderStream, HostGoesToTheRelayOncePerSecondWithTheNormalisedCode)
{
    LoopbackPeer relay;
    // Announcements must not depend on the stream gate, so it is closed first.
    sender.setSendEnabled (false); // announcements do not depend on the stream gate
    // Normalising lowers the capitals and removes "!", giving "kvoxa-abcdefgh" and the 19-byte
    // announcement.
    sender.setRelay ("127.0.0.1", relay.port(), "KVOXA-AbCdEfGh!");
    const auto first = relay.receiveStartingWith ("HOST");
    EXPECT_EQ (first, hostBytes ("kvoxa-abcdefgh"));
    EXPECT_EQ (first.size(), 19u);

    advance (999.0);
    // 999 ms after the first HOST is too early for the next one; the single further millisecond
    // below makes it due.
    EXPECT_TRUE (relay.collect (60).empty()) << "no second HOST within 1000 ms";
    advance (1.0);
    EXPECT_EQ (relay.receiveStartingWith ("HOST"), hostBytes ("kvoxa-abcdefgh"));
    for (int i = 0; i < 3; ++i)
    {
        advance (1000.0);
        EXPECT_EQ (relay.receiveStartingWith ("HOST").size(), 19u);
    }
    EXPECT_TRUE (relay.collect (40).empty()) << "one per second, not more";

    // A 40-character code is announced by its first 32; a code of removed
    // characters only gives no key and no announcement.
    sender.setRelay ("127.0.0.1", relay.port(), std::string (40, 'a'));
    advance (1000.0);
    // Only the first 32 characters are kept: 4 + 1 + 32 = 37 bytes.
    EXPECT_EQ (relay.receiveStartingWith ("HOST"), hostBytes (std::string (32, 'a')));
    // Every character of this code is removed, so no key is derived and five seconds of clock
    // bring no HOST.
    sender.setRelay ("127.0.0.1", relay.port(), "!!! ???");
    EXPECT_FALSE (sender.isKeyValid());
    advance (5000.0);
    EXPECT_TRUE (relay.collect (60).empty());
}

// The relay is given by name; once resolved, the subscriber at its address
// and port gets sealed packets, everyone else plain ones, with the same
// sequence numbers and the same samples.
TEST_F (NetworkSenderStream, RelayGivenByNameGetsTheSealedCopyOthersGetPlain)
{
    LoopbackPeer relay, listener;
    const std::string code = "kvoxa-qwertyui";
    // The name is looked up in the background; HOST arriving shows the lookup has finished.
    sender.setRelay ("localhost", relay.port(), code);
    ASSERT_FALSE (relay.receiveStartingWith ("HOST").empty()) << "HOST goes to the resolved address";
    subscribe (relay);
    subscribe (listener);

    StreamKey key;
    ASSERT_TRUE (deriveKeyForLiveCode (code, key));
    writeFrames (128 * 3, 0.0f);
    for (int packet = 0; packet < 3; ++packet)
    {
        // The relay is known by its address and port, so its peer gets the sealed copy while the
        // listener gets the plain one of the same block.
        const auto sealed = relay.receiveStartingWith ("AUD0");
        const auto plain = listener.receiveStartingWith ("AUD0");
        ASSERT_EQ (sealed.size(), kSealedAudioPacketBytes);
        ASSERT_EQ (plain.size(), kAudioPacketBytes);
        Audio a, b;
        ASSERT_TRUE (parseAudio (sealed, &key, a)) << "opens with the code's key";
        ASSERT_TRUE (parseAudio (plain, nullptr, b));
        EXPECT_TRUE (a.header.isSealed());
        EXPECT_EQ (a.header.sequence, b.header.sequence);
        EXPECT_EQ (a.header.sequence, uint32_t (packet));
        // The first 256 floats are the packet's 128 stereo frames; both copies must carry the same
        // samples.
        EXPECT_EQ (std::vector<float> (a.samples.begin(), a.samples.begin() + 256),
                   std::vector<float> (b.samples.begin(), b.samples.begin() + 256));
        StreamKey wrong;
        ASSERT_TRUE (deriveKeyForLiveCode ("kvoxa-other000", wrong));
        // A key from another code must not open the sealed packet.
        EXPECT_FALSE (parseAudio (sealed, &wrong, a));
    }
}

// After the relay is unset its subscription ends, and its SUBS/KEEP are
// ignored until a relay is set again.
TEST_F (NetworkSenderStream, UnsettingTheRelayDropsItAndIgnoresItUntilSetAgain)
{
    LoopbackPeer relay, listener;
    sender.setRelay ("127.0.0.1", relay.port(), "kvoxa-abcdefgh");
    ASSERT_FALSE (relay.receiveStartingWith ("HOST").empty());
    // KEEP on its own also subscribes; the fixture adds the 0x01 byte only for SUBS.
    subscribe (relay, "KEEP");
    subscribe (listener, "KEEP");

    sender.setRelay ("", 0, "");
    // Unsetting the relay drops the relay's subscription, so the count falls from 2 to 1.
    EXPECT_TRUE (eventually ([&]
                             { return sender.getSubscriberCount() == 1; }));
    relay.send (sender.getBoundPort(), "KEEP");
    relay.send (sender.getBoundPort(), std::string ("SUBS\x01"));
    // Ensures the relay's KEEP and SUBS were handled before the count shows that neither was
    // taken.
    ASSERT_TRUE (handledSoFar());
    EXPECT_EQ (sender.getSubscriberCount(), 1);

    writeFrames (128, 0.0f);
    EXPECT_EQ (listener.receiveStartingWith ("AUD0").size(), kAudioPacketBytes) << "plain once unkeyed";
    // With the relay unset, the relay's peer must get nothing within 100 ms.
    EXPECT_TRUE (relay.receiveStartingWith ("AUD0", 100).empty());

    sender.setRelay ("127.0.0.1", relay.port(), "kvoxa-abcdefgh");
    advance (1000.0);
    ASSERT_FALSE (relay.receiveStartingWith ("HOST").empty());
    subscribe (relay, "KEEP");
    // Once the relay is set again, its KEEP is accepted and the count is back to 2.
    EXPECT_EQ (sender.getSubscriberCount(), 2);
}

TEST_F (NetworkSenderStream, ToneFollowsItsScheduleAndRestartsAfterAStall)
{
    LoopbackPeer peer;
    subscribe (peer);
    sender.setSampleRate (44100.0);
    sender.setTestToneEnabled (true);
    // Discards packets sent before the tone and the new rate took effect.
    peer.drain();

    // 128 frames at 44.1 kHz: one packet every 2.902 ms.
    std::vector<uint32_t> sequences;
    for (int i = 0; i < 10; ++i)
    {
        // 128 / 44100 s is about 2.90249 ms, so a step of 2.9025 ms makes exactly one more packet
        // due each time.
        advance (2.9025);
        const auto datagram = peer.receiveStartingWith ("AUD0", 500);
        Audio audio;
        ASSERT_TRUE (parseAudio (datagram, nullptr, audio));
        EXPECT_EQ (audio.header.sampleRate, 44100u);
        // Both channels carry the same tone value.
        EXPECT_NEAR (audio.samples[0], audio.samples[1], 0.0f);
        for (size_t s = 0; s < 256; ++s)
            ASSERT_LE (std::abs (audio.samples[s]), 0.2f + 1.0e-6f);
        sequences.push_back (audio.header.sequence);
    }
    for (size_t i = 1; i < sequences.size(); ++i)
        EXPECT_EQ (sequences[i], sequences[i - 1] + 1);

    // A 150 ms stall would cover about 51 packet periods, yet only one packet is sent: the
    // schedule restarts from the current time instead of catching up.
    advance (150.0);
    EXPECT_EQ (peer.collect (80).size(), 1u) << "after a stall the schedule restarts from now";
    advance (2.9025);
    EXPECT_EQ (peer.collect (80).size(), 1u);
}

TEST (NetworkSenderBind, ATakenOrInvalidPortFails)
{
    UdpSocket holder;
    ASSERT_TRUE (holder.bindTo (0));
    juce::DatagramSocket juceHolder; // sets SO_REUSEADDR, as a JUCE Sender would
    ASSERT_TRUE (juceHolder.bindToPort (0));

    struct Case
    {
        const char* name;
        int port;
        bool ok;
    };
    // Ports held by another socket, with or without SO_REUSEADDR, and ports outside 0 to 65535
    // must fail; 0 asks for any free port.
    const Case cases[] = {
        { "taken by our socket", holder.getBoundPort(), false },
        { "taken by a JUCE socket", juceHolder.getBoundPort(), false },
        { "negative", -1, false },
        { "above 65535", 70000, false },
        { "any free port", 0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        NetworkSender sender;
        EXPECT_EQ (sender.bind (c.port), c.ok);
        // A bound port above zero is reported only when bind succeeded.
        EXPECT_EQ (sender.getBoundPort() > 0, c.ok);
    }
}

TEST (NetworkSenderLifecycle, StopEndsTheThreadByItselfWhileStreamingAndResolving)
{
    AudioRingBuffer ring;
    NetworkSender sender;
    sender.setSource (&ring);
    ASSERT_TRUE (sender.bind (0));
    // A named relay makes the thread start a lookup, so stop is tested while both streaming and
    // resolving.
    sender.setRelay ("localhost", 4242, "kvoxa-abcdefgh");
    sender.start();
    juce::Thread::sleep (50); // lets the thread get into its lookup; nothing tells when it has
    // True means the thread ended on its own within the wait, with no forced kill.
    EXPECT_TRUE (sender.stop()) << "the thread must end within its 1000 ms without a forced kill";
    EXPECT_FALSE (sender.isThreadRunning());
}
} // namespace kestrelix::test
