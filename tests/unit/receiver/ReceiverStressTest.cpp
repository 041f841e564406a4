// The Receiver under concurrent load, for ThreadSanitizer: a Sender thread on
// loopback sends 375 audio packets a second (and some talkback) to whatever
// socket last greeted it, an audio thread renders 128-frame blocks, and the
// message thread connects and disconnects every 50 ms. A data race fails the
// run under TSan; every build checks the output stays finite and that audio
// got through between the reconnects.

#include "EngineTestSupport.h"

#include "receiver/ReceiverProcessor.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace kestrelix;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr auto kRunTime = std::chrono::milliseconds (3000);
constexpr auto kPacketInterval = std::chrono::microseconds (1000000 / 375);
constexpr auto kBlockInterval = std::chrono::microseconds (128 * 1000000 / 48000);

// Sends the stream to the source of the latest hello or keep-alive, so each
// new session's socket is picked up as the previous one's goes away.
void runSender (test::LoopbackPeer& peer, const std::atomic<bool>& running)
{
    sockaddr_in subscriber {};
    bool haveSubscriber = false;
    uint32_t sequence = 0;
    std::vector<float> samples (2 * kFramesPerPacket);
    std::vector<float> voice (kFramesPerPacket, 0.1f);
    std::vector<uint8_t> bytes (kSealedAudioPacketBytes);
    uint8_t inbound[64];
    auto due = Clock::now();

    while (running.load())
    {
        pollfd p { peer.fd, POLLIN, 0 };
        while (::poll (&p, 1, 0) > 0)
        {
            sockaddr_in from {};
            socklen_t size = sizeof (from);
            if (::recvfrom (peer.fd, inbound, sizeof (inbound), MSG_DONTWAIT, reinterpret_cast<sockaddr*> (&from), &size) >= 4)
            {
                subscriber = from;
                haveSubscriber = true;
            }
        }

        if (haveSubscriber)
        {
            // The rate switches every 2 s of stream, so rate changes (and the
            // resampler) join the race.
            const double rate = (sequence / 750) % 2 == 0 ? 48000.0 : 44100.0;
            for (int i = 0; i < kFramesPerPacket; ++i)
            {
                const auto v = static_cast<float> (0.5 * std::sin (0.05 * (sequence * kFramesPerPacket + i)));
                samples[2 * static_cast<size_t> (i)] = v;
                samples[2 * static_cast<size_t> (i) + 1] = -v;
            }
            auto length = buildPacket (makeAudioHeader (rate, sequence, kFramesPerPacket), samples.data(), nullptr, bytes.data());
            ::sendto (peer.fd, bytes.data(), length, 0, reinterpret_cast<sockaddr*> (&subscriber), sizeof (subscriber));
            if (sequence % 8 == 0)
            {
                length = buildPacket (makeTalkHeader (48000.0, sequence, kFramesPerPacket), voice.data(), nullptr, bytes.data());
                ::sendto (peer.fd, bytes.data(), length, 0, reinterpret_cast<sockaddr*> (&subscriber), sizeof (subscriber));
            }
            ++sequence;
        }

        due += kPacketInterval;
        std::this_thread::sleep_until (due);
    }
}

struct AudioResult
{
    bool allFinite = true;
    float loudest = 0.0f;
    int blocks = 0;
};

void runAudio (ReceiverProcessor& processor, const std::atomic<bool>& running, AudioResult& result)
{
    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    auto due = Clock::now();
    while (running.load())
    {
        processor.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < 128; ++i)
            {
                const float s = buffer.getSample (c, i);
                result.allFinite = result.allFinite && std::isfinite (s);
                result.loudest = std::max (result.loudest, std::abs (s));
            }
        }
        ++result.blocks;
        due += kBlockInterval;
        std::this_thread::sleep_until (due);
    }
}
} // namespace

TEST (ReceiverStress, PacketsAudioAndReconnectsRaceCleanly)
{
    juce::ScopedJuceInitialiser_GUI init;
    ReceiverProcessor processor (false);
    processor.setPlayConfigDetails (0, 2, 48000.0, 128);
    processor.prepareToPlay (48000.0, 128);
    processor.getLatency().setValueNotifyingHost (processor.getLatency().convertTo0to1 (64.0f));

    test::LoopbackPeer peer;
    std::atomic<bool> running { true };
    AudioResult audio;
    std::thread sender ([&]
                        { runSender (peer, running); });
    std::thread audioThread ([&]
                             { runAudio (processor, running, audio); });

    // Connect and disconnect every 50 ms; every fourth session is held
    // long enough (250 ms) to fill the 64 ms target and play.
    const auto end = Clock::now() + kRunTime;
    int sessions = 0;
    while (Clock::now() < end)
    {
        processor.connectToAddress ("127.0.0.1", peer.port, {});
        std::this_thread::sleep_for (std::chrono::milliseconds (++sessions % 4 == 0 ? 250 : 50)); // session length
        if (sessions % 2 == 0)
            processor.disconnectFromSender();
        std::this_thread::sleep_for (std::chrono::milliseconds (50)); // time between sessions
    }
    processor.disconnectFromSender();

    running = false;
    sender.join();
    audioThread.join();

    EXPECT_GT (sessions, 10);
    EXPECT_GT (audio.blocks, 100);
    EXPECT_TRUE (audio.allFinite);
    EXPECT_GT (audio.loudest, 0.1f) << "no audio reached the output between reconnects";
    EXPECT_LE (audio.loudest, 1.0f);
    EXPECT_EQ (processor.getEngine().getStatus(), ReceiverStatus::Idle);
}
