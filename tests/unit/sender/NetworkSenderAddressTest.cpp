#include "NetworkSenderFixture.h"

#include "common/protocol/Sealing.h"

// A Receiver, and the relay, accept datagrams only from the address and port
// they wrote to. The Sender's socket is reached at every loopback address
// (all of 127/8 is this host's) while the system would answer from 127.0.0.1,
// as on a host with two addresses on one network: each peer here writes to
// another address and checks where the answers come from.
namespace kestrelix
{
// Failures name the endpoint instead of dumping its bytes.
static void PrintTo (const Ipv4Endpoint& endpoint, std::ostream* out)
{
    *out << endpoint.addressText() << ":" << endpoint.port;
}

namespace test
{
    namespace
    {
        constexpr uint32_t loopback (uint32_t last) { return 0x7f000000u | last; }
    } // namespace

    class NetworkSenderAddresses : public NetworkSenderFixture
    {
    protected:
        Ipv4Endpoint senderAt (uint32_t address) const { return { address, uint16_t (sender.getBoundPort()) }; }

        void keepAliveTo (LoopbackPeer& peer, uint32_t address)
        {
            const auto before = sender.getSubscriberCount();
            peer.sendTo (senderAt (address), "KEEP");
            ASSERT_TRUE (eventually ([&]
                                     { return sender.getSubscriberCount() > before; }));
        }

        // The next datagram starting with `magic` and where it came from.
        std::pair<std::vector<uint8_t>, Ipv4Endpoint> next (LoopbackPeer& peer, const char* magic)
        {
            Ipv4Endpoint from;
            auto datagram = peer.receiveStartingWith (magic, 1000, &from);
            return { std::move (datagram), from };
        }
    };

    TEST_F (NetworkSenderAddresses, EachSubscriberHearsAudioAndTalkbackFromTheAddressItReached)
    {
        LoopbackPeer second, third, first;
        const std::pair<LoopbackPeer*, uint32_t> peers[] = {
            { &second, loopback (2) },
            { &third, loopback (3) },
            { &first, loopback (1) },
        };
        for (const auto& [peer, address] : peers)
            keepAliveTo (*peer, address);

        writeFrames (128 * 3, 0.0f);
        for (const auto& [peer, address] : peers)
        {
            SCOPED_TRACE ((Ipv4Endpoint { address, 0 }.addressText()));
            for (int packet = 0; packet < 3; ++packet)
            {
                const auto [audio, from] = next (*peer, "AUD0");
                ASSERT_EQ (audio.size(), kAudioPacketBytes);
                EXPECT_EQ (from, senderAt (address));
            }
        }

        const std::vector<float> voice (128, 0.25f);
        sender.sendTalk (voice.data(), int (voice.size()), 48000.0);
        for (const auto& [peer, address] : peers)
        {
            SCOPED_TRACE ((Ipv4Endpoint { address, 0 }.addressText()));
            const auto [talk, from] = next (*peer, "TALK");
            ASSERT_EQ (talk.size(), kTalkPacketBytes);
            EXPECT_EQ (from, senderAt (address));
        }
    }

    // The relay's sealed copy and, once it has subscribed, its "HOST"
    // announcements come from the address its subscription reached.
    TEST_F (NetworkSenderAddresses, TheRelayHearsItsSealedCopyAndAnnouncementsFromTheAddressItReached)
    {
        LoopbackPeer relay, listener;
        const std::string code = "kvoxa-qwertyui";
        sender.setRelay ("127.0.0.1", relay.port(), code);
        ASSERT_FALSE (relay.receiveStartingWith ("HOST").empty());

        keepAliveTo (relay, loopback (3));
        keepAliveTo (listener, loopback (2));
        writeFrames (128 * 2, 0.0f);

        StreamKey key;
        ASSERT_TRUE (deriveKeyForLiveCode (code, key));
        for (int packet = 0; packet < 2; ++packet)
        {
            const auto [sealed, relayFrom] = next (relay, "AUD0");
            ASSERT_EQ (sealed.size(), kSealedAudioPacketBytes);
            EXPECT_EQ (relayFrom, senderAt (loopback (3)));
            StreamPacketHeader header;
            std::vector<float> samples (2 * kMaxAudioFrames);
            EXPECT_TRUE (readAudioPacket (sealed.data(), sealed.size(), &key, header, samples.data()));

            const auto [plain, listenerFrom] = next (listener, "AUD0");
            ASSERT_EQ (plain.size(), kAudioPacketBytes);
            EXPECT_EQ (listenerFrom, senderAt (loopback (2)));
        }

        advance (1000.0);
        const auto [host, hostFrom] = next (relay, "HOST");
        ASSERT_FALSE (host.empty());
        EXPECT_EQ (hostFrom, senderAt (loopback (3)));
    }
} // namespace test
} // namespace kestrelix
