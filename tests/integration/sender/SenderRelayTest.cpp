#include "LoopbackPeer.h"

#include "common/protocol/StreamKey.h"
#include "common/protocol/StreamPacket.h"
#include "sender/KestrelixProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace kestrelix::test
{
namespace
{
    // Points the service host at loopback for one test.
    struct LoopbackService
    {
        LoopbackService()
        {
            if (const char* old = std::getenv ("KESTRELIX_SERVICE_HOST"))
                previous = old;
            ::setenv ("KESTRELIX_SERVICE_HOST", "127.0.0.1", 1);
        }
        ~LoopbackService()
        {
            if (previous.empty())
                ::unsetenv ("KESTRELIX_SERVICE_HOST");
            else
                ::setenv ("KESTRELIX_SERVICE_HOST", previous.c_str(), 1);
        }
        std::string previous;
    };

    bool startsWith (const std::vector<uint8_t>& d, const char* magic)
    {
        return d.size() >= 4 && std::memcmp (d.data(), magic, 4) == 0;
    }

    struct Seen
    {
        int hosts = 0, sealed = 0, plain = 0, unopenable = 0;
        std::string hostCode;
    };

    // Feeds the processor in real time for ms while the relay and the LAN
    // subscriber keep their subscriptions, and sorts what each one got.
    void stream (KestrelixProcessor& processor, LoopbackPeer& relay, LoopbackPeer& lan, int port,
                 const StreamKey* key, int ms, Seen& atRelay, Seen& atLan)
    {
        juce::AudioBuffer<float> block (2, 480);
        block.clear();
        juce::MidiBuffer midi;
        std::vector<float> samples (2 * kMaxAudioFrames);
        const auto end = juce::Time::getMillisecondCounter() + juce::uint32 (ms);
        auto nextKeep = juce::Time::getMillisecondCounter();
        while (juce::Time::getMillisecondCounter() < end)
        {
            processor.processBlock (block, midi);
            if (juce::Time::getMillisecondCounter() >= nextKeep)
            {
                lan.send (port, "KEEP");
                nextKeep += 500;
            }
            for (auto* peer : { &relay, &lan })
            {
                auto& seen = peer == &relay ? atRelay : atLan;
                for (;;)
                {
                    const auto d = peer->receive (1);
                    if (d.empty())
                        break;
                    if (startsWith (d, "HOST"))
                    {
                        ++seen.hosts;
                        seen.hostCode.assign (d.begin() + 5, d.end());
                        if (peer == &relay)
                            relay.send (port, "KEEP"); // the relay subscribes while announced
                        continue;
                    }
                    StreamPacketHeader header;
                    if (! readHeader (d.data(), d.size(), header) || ! startsWith (d, "AUD0"))
                        continue;
                    if (! header.isSealed())
                        ++seen.plain;
                    else if (key != nullptr && readAudioPacket (d.data(), d.size(), key, header, samples.data()))
                        ++seen.sealed;
                    else
                        ++seen.unopenable;
                }
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }
} // namespace

// The relay (a loopback peer) sees "HOST" with the code about once a second,
// subscribes, and gets sealed packets that open with the code's key, while a
// LAN subscriber gets plain ones; after stop, announcements and the relay's
// sealed audio end at once.
TEST (SenderRelay, SharingAnnouncesSealsForTheRelayAndStopEndsBoth)
{
    LoopbackService service;
    LoopbackPeer relay, lan;
    ASSERT_TRUE (relay.isBound() && lan.isBound());

    KestrelixProcessor processor;
    processor.setLiveRegistrar ({});
    processor.setRelayPort (relay.port());
    processor.prepareToPlay (48000.0, 480);
    const auto port = processor.getNetworkSender().getBoundPort();
    ASSERT_GT (port, 0);

    processor.startSharing();
    const auto code = processor.getLiveCode().toStdString();
    EXPECT_EQ (processor.getShareJoinString(), juce::String (code) + "@127.0.0.1:" + juce::String (relay.port()));
    const auto key = deriveKey (code.data(), code.size());

    Seen atRelay, atLan;
    stream (processor, relay, lan, port, &key, 3200, atRelay, atLan);
    EXPECT_GE (atRelay.hosts, 3);
    EXPECT_LE (atRelay.hosts, 4);
    EXPECT_EQ (atRelay.hostCode, code);
    EXPECT_GT (atRelay.sealed, 100);
    EXPECT_EQ (atRelay.plain, 0);
    EXPECT_EQ (atRelay.unopenable, 0);
    EXPECT_GT (atLan.plain, 100);
    EXPECT_EQ (atLan.sealed + atLan.unopenable, 0);
    EXPECT_EQ (atLan.hosts, 0);

    processor.stopSharing();
    Seen grace, graceLan;
    stream (processor, relay, lan, port, &key, 300, grace, graceLan); // packets already in flight
    Seen after, afterLan;
    stream (processor, relay, lan, port, &key, 1500, after, afterLan);
    EXPECT_EQ (after.hosts, 0);
    EXPECT_EQ (after.sealed + after.unopenable, 0);
    EXPECT_GT (afterLan.plain, 100); // the LAN listener keeps its stream
}
} // namespace kestrelix::test
