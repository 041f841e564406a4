// Which transport a session takes, and how received talkback is played.

#include "EngineTestSupport.h"

#include "receiver/ReceiverEngine.h"
#include "receiver/RelayRoute.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrelix;
using namespace kestrelix::test;

// In these rows a WebSocket is chosen only when a code is given and the host is not a .local name
// (any case, with or without a trailing dot) or an IPv4 literal. makeUrl percent-encodes space and
// slash but keeps ( ) ~ _ . - and a host port. Hosts with characters outside host names still
// choose the WebSocket, but must yield an empty URL.
TEST (RelayRoute, DecisionTable)
{
    struct Row
    {
        const char* host;
        const char* code;
        bool webSocket;
        const char* url; // empty: no URL may be built
    };

    const Row rows[] = {
        { "relay.example", "kvoxa-abcdefgh", true, "wss://relay.example/ws?c=kvoxa-abcdefgh" },
        { "studio.local", "kvoxa-abcdefgh", false, nullptr },
        { "studio.local.", "kvoxa-abcdefgh", false, nullptr },
        { "STUDIO.LOCAL", "kvoxa-abcdefgh", false, nullptr },
        { "192.168.1.20", "kvoxa-abcdefgh", false, nullptr },
        { "relay.example", "", false, nullptr },
        { "192.168.1.20", "", false, nullptr },
        { "relay.example", "a b/c", true, "wss://relay.example/ws?c=a%20b%2Fc" },
        { "relay.example", "x(y)~_.-", true, "wss://relay.example/ws?c=x(y)~_.-" },
        { "relay.example:8443", "k", true, "wss://relay.example:8443/ws?c=k" },
        // Pasted links are untrusted: anything beyond host-name characters
        // goes nowhere near the URL.
        { "evil.example/ws?c=x#", "k", true, "" },
        { "user@evil.example", "k", true, "" },
        { "evil.example\r\nHost: x", "k", true, "" },
        { "-evil.example", "k", true, "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.host) + " / " + row.code);
        EXPECT_EQ (RelayRoute::usesWebSocket (row.host, row.code), row.webSocket);
        // A null url skips makeUrl entirely, while an empty string demands that makeUrl return an
        // empty string.
        if (row.url != nullptr)
        {
            EXPECT_EQ (RelayRoute::makeUrl (row.host, row.code), juce::String (row.url));
        }
    }
}

// A code together with a host name takes the relay route. The URL is built from the host name
// alone, so the UDP port 4242 does not appear in it, while the label is kept as given.
TEST (RelayRoute, ConnectOverTheRelayRunsSilentUntilStalled)
{
    ReceiverEngine engine;
    // A relay name that needs no DNS query; nothing serves its port on loopback.
    engine.connect ("localhost", 4242, "k@localhost:4242", kCode);
    EXPECT_TRUE (engine.usesRelay());
    EXPECT_EQ (engine.getRelayUrl(), juce::String ("wss://localhost/ws?c=kvoxa-abcdefgh"));
    EXPECT_EQ (engine.getLabel(), juce::String ("k@localhost:4242"));

    // A message from the relay goes through the same checks.
    const auto key = codeKey();
    const auto sealed = packet ("AUD0", 48000, 1, 128, &key);
    // A sealed packet handed straight to handleInboundPacket is checked and written the same way
    // as on the UDP route.
    engine.handleInboundPacket (sealed.data(), static_cast<int> (sealed.size()));
    EXPECT_EQ (engine.getJitter().getFill(), 128);

    const auto start = juce::Time::getMillisecondCounter();
    // Unsigned subtraction of the counters stays correct across a counter wrap. The wait gives up
    // after 4 s.
    while (engine.getStatus() != ReceiverStatus::Stalled && juce::Time::getMillisecondCounter() - start < 4000)
        juce::Thread::sleep (10);
    // The refused connection's onClose (or, failing that, the silence rule)
    // reports the stall.
    EXPECT_EQ (engine.getStatus(), ReceiverStatus::Stalled);

    const auto stopStart = juce::Time::getMillisecondCounter();
    engine.disconnect();
    // disconnect must return within 1.5 s, and the engine thread must have stopped by the time it
    // returns.
    EXPECT_LT (juce::Time::getMillisecondCounter() - stopStart, 1500u);
    EXPECT_FALSE (engine.isThreadRunning());
}

// With a code, udpHost drops a :8443 suffix and leaves other hosts alone; without a code, the text
// is returned unchanged. The engine then stays on UDP for the IP literal, and its first datagram
// to the peer port must be exactly the JOIN request for kCode.
TEST (RelayRoute, UdpJoinOnAServiceHostWithAWebPortGoesToTheRelayPort)
{
    const std::pair<const char*, const char*> rows[] = {
        { "127.0.0.1:8443", "127.0.0.1" },
        { "127.0.0.1", "127.0.0.1" },
        { "studio.local", "studio.local" },
    };
    for (const auto& [host, expected] : rows)
        EXPECT_EQ (RelayRoute::udpHost (host, kCode), juce::String (expected)) << host;
    // Without a code nothing joins the relay: the host text is left alone.
    EXPECT_EQ (RelayRoute::udpHost ("127.0.0.1:8443", ""), juce::String ("127.0.0.1:8443"));

    // The service host text as the editor hands it over: the JOIN reaches the
    // relay's port on that address.
    LoopbackPeer relay;
    ReceiverEngine engine;
    engine.connect ("127.0.0.1:8443", relay.port, "k", kCode);
    EXPECT_FALSE (engine.usesRelay());
    uint8_t expected[kLargestControlDatagram];
    const auto length = writeJoinRequest (kCode, expected);
    std::vector<uint8_t> got;
    // Up to 10 receives of 200 ms each gives the engine about 2 s to send the JOIN.
    for (int i = 0; i < 10 && got.empty(); ++i)
        got = relay.receive();
    EXPECT_EQ (got, std::vector<uint8_t> (expected, expected + length));
    engine.disconnect();
}

namespace
{
// An engine at a chosen host rate, connected to a loopback peer with an optional code. Talkback is
// pushed as TALK packets and pulled through readTalkback into block.
struct TalkSession
{
    LoopbackPeer peer;
    ReceiverEngine engine;
    std::vector<float> block;

    TalkSession (double hostRate, const char* code)
    {
        engine.setHostRate (hostRate);
        engine.connect ("127.0.0.1", peer.port, "t", code);
        read (1); // the audio thread acknowledges the emptied queue
    }
    void push (int samples, float value = 0.5f, const StreamKey* key = nullptr)
    {
        while (samples > 0)
        {
            // Pushes are split into packets of at most 4096 mono samples, because PacketChecks
            // shows a 4097-sample TALK packet is rejected.
            const int n = std::min (samples, 4096);
            const auto p = packet ("TALK", 48000, 0, n, key, value);
            engine.handleInboundPacket (p.data(), static_cast<int> (p.size()));
            samples -= n;
        }
    }
    bool read (int count)
    {
        // The block is pre-filled with 9.0 so nonZero also counts samples readTalkback left
        // untouched. A read that returns false must still leave zeros, as the first check in
        // PrebufferRules shows.
        block.assign (static_cast<size_t> (count), 9.0f);
        return engine.readTalkback (block.data(), count);
    }
    int nonZero() const
    {
        return static_cast<int> (std::count_if (block.begin(), block.end(), [] (float v)
                                                { return v != 0.0f; }));
    }
};
} // namespace

// At 48000 Hz the prebuffer is 1920 samples (40 ms). 1856 queued is not enough. Adding 96 makes
// 1952, which allows 30 full 64-sample reads (1920 samples) and leaves 32. The 31st read plays
// those 32 and zeros the rest, and an emptied queue must reach 1920 again (1000 + 920) before
// anything plays.
TEST (ReceiverTalkback, PrebufferRules)
{
    TalkSession t (48000.0, "");

    t.push (1856); // 29 packets of 64 would be the same
    EXPECT_FALSE (t.read (64));
    EXPECT_EQ (t.nonZero(), 0);

    t.push (64 + 32); // 1952 queued: the 1920 prebuffer is reached
    for (int i = 0; i < 30; ++i)
    {
        ASSERT_TRUE (t.read (64)) << i;
        ASSERT_EQ (t.nonZero(), 64);
    }
    EXPECT_TRUE (t.read (64)); // runs dry mid-block: 32 samples, then silence
    EXPECT_EQ (t.nonZero(), 32);
    EXPECT_EQ (t.block[32], 0.0f);

    t.push (1000); // the next burst waits for a whole prebuffer again
    EXPECT_FALSE (t.read (64));
    t.push (920);
    EXPECT_TRUE (t.read (64));
}

// In these rows the prebuffer is 40 ms of host rate (1920 at 48000, 3840 at 96000), or the whole
// block when that is larger (4096 against 1920). An unknown host rate of 0 behaves like 48000.
TEST (ReceiverTalkback, PrebufferTable)
{
    struct Row
    {
        double hostRate;
        int blockSize;
        int queued;
        bool plays;
    };
    const Row rows[] = {
        { 48000.0, 64, 1919, false }, { 48000.0, 64, 1920, true }, { 96000.0, 64, 3839, false }, { 96000.0, 64, 3840, true }, { 48000.0, 4096, 4095, false }, { 48000.0, 4096, 4096, true }, // one whole block
        { 0.0, 64, 1919, false },
        { 0.0, 64, 1920, true }, // rate not known yet
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::to_string (row.hostRate) + " Hz, block " + std::to_string (row.blockSize) + ", queued " + std::to_string (row.queued));
        TalkSession t (row.hostRate, "");
        t.push (row.queued);
        EXPECT_EQ (t.read (row.blockSize), row.plays);
    }
}

// 95000 samples of 0.25 go in, then 4096 of 0.75. Only 999 of the 0.75 samples fit, at indices
// 95000..95998, for 95999 in all. The rest are dropped, so after one large read the queue is empty
// and a 64-sample read returns false.
TEST (ReceiverTalkback, QueueHolds95999AndDropsTheRest)
{
    TalkSession t (48000.0, "");
    t.push (95000, 0.25f);
    t.push (4096, 0.75f);
    ASSERT_TRUE (t.read (ReceiverEngine::kTalkbackCapacity));
    EXPECT_EQ (t.block[94999], 0.25f);
    EXPECT_EQ (t.block[95000], 0.75f);
    EXPECT_EQ (t.block[95998], 0.75f);
    EXPECT_FALSE (t.read (64));
}

// TALK packets skip the version check but must have one channel, at most 4096 samples and the
// exact length. 0x01 and 0x10 read as 0x1001 = 4097 samples of 4 bytes each. Every row carries
// 2000 samples, above the 1920 prebuffer, so an accepted row plays on its first 64-sample read.
TEST (ReceiverTalkback, PacketChecks)
{
    const auto key = codeKey();
    const auto wrong = codeKey ("kvoxa-zzzzzzzz");
    struct Row
    {
        const char* name;
        const char* code;
        std::vector<uint8_t> bytes;
        bool queued;
    };
    auto badChannels = packet ("TALK", 48000, 0, 2000, nullptr);
    badChannels[5] = 2;
    auto tooMany = packet ("TALK", 48000, 0, 2000, nullptr);
    tooMany.resize (20 + 4 * 4097);
    tooMany[16] = 0x01;
    tooMany[17] = 0x10;
    auto shortPlain = packet ("TALK", 48000, 0, 2000, nullptr);
    shortPlain.pop_back();
    auto version9 = packet ("TALK", 48000, 0, 2000, nullptr);
    version9[4] = 9;

    const Row rows[] = {
        { "plain", "", packet ("TALK", 48000, 0, 2000, nullptr), true },
        { "version not checked", "", version9, true },
        { "sealed with the key", kCode, packet ("TALK", 48000, 0, 2000, &key), true },
        { "sealed, no key", "", packet ("TALK", 48000, 0, 2000, &key), false },
        { "sealed, wrong key", kCode, packet ("TALK", 48000, 0, 2000, &wrong), false },
        { "channels 2", "", badChannels, false },
        { "4097 samples", "", tooMany, false },
        { "plain, one byte short", "", shortPlain, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TalkSession t (48000.0, row.code);
        t.engine.handleInboundPacket (row.bytes.data(), static_cast<int> (row.bytes.size()));
        EXPECT_EQ (t.read (64), row.queued);
    }
}

// NaN samples are queued and make the read return true, but play as zeros. After disconnect, a
// fresh 2000-sample push no longer plays.
TEST (ReceiverTalkback, NonFiniteSamplesPlayAsSilenceAndStopTurnsItOff)
{
    TalkSession t (48000.0, "");
    t.push (2000, std::nanf (""));
    EXPECT_TRUE (t.read (64));
    EXPECT_EQ (t.nonZero(), 0);

    t.engine.disconnect();
    t.push (2000);
    EXPECT_FALSE (t.read (64));
}
