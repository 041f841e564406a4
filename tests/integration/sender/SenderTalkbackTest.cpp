#include "LoopbackPeer.h"

#include "sender/KestrelixProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace kestrelix::test
{
namespace
{
    using Clock = std::chrono::steady_clock;

    double msSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }
} // namespace

// A Sender at 48 kHz with one subscriber on loopback that talks back to it.
class SenderTalkback : public ::testing::Test
{
protected:
    // Prepares the processor for blockSize and subscribes the listener.
    bool prepareAndSubscribe (int blockSize)
    {
        processor.prepareToPlay (48000.0, blockSize);
        port = processor.getNetworkSender().getBoundPort();
        listener.send (port, "KEEP");
        return eventually ([&]
                           { return processor.getNetworkSender().getSubscriberCount() == 1; });
    }

    KestrelixProcessor processor;
    LoopbackPeer listener;
    int port = 0;
};

// Talkback at 44.1 kHz from a subscriber reaches a 48 kHz Sender's monitor
// output at the right pitch; the program ducks to 0.25 while it arrives and
// recovers once it has been quiet for 250 ms. Driven in real time.
TEST_F (SenderTalkback, VoiceIsHeardAtItsPitchAndTheProgramDucks)
{
    ASSERT_TRUE (prepareAndSubscribe (128));

    const auto start = Clock::now();
    constexpr double talkFromMs = 100.0, talkUntilMs = 500.0, endMs = 1100.0;
    std::thread talker ([&]
                        {
        std::vector<float> voice (128);
        std::vector<uint8_t> packet (kTalkPacketBytes);
        uint32_t sequence = 0;
        long sample = 0;
        std::this_thread::sleep_until (start + std::chrono::milliseconds (int (talkFromMs)));
        while (msSince (start) < talkUntilMs)
        {
            for (auto& v : voice)
                v = 0.5f * float (std::sin (2.0 * 3.141592653589793 * 1000.0 * double (sample++) / 44100.0));
            buildPacket (makeTalkHeader (44100.0, sequence++, 128), voice.data(), nullptr, packet.data());
            listener.send (port, packet);
            // 128 samples at 44.1 kHz: one packet every 2.902 ms.
            std::this_thread::sleep_until (start + std::chrono::microseconds (long (talkFromMs * 1000.0 + double (sequence) * 2902.49)));
        } });

    struct Block
    {
        double atMs;
        double gain;
        std::vector<float> left;
    };
    std::vector<Block> blocks;
    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    for (int index = 0; msSince (start) < endMs; ++index)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
        blocks.push_back ({ msSince (start), processor.getMonitorGain(),
                            std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + 128) });
        std::this_thread::sleep_until (start + std::chrono::microseconds (long (double (index + 1) * 2666.67)));
    }
    talker.join();

    // Ducked to about 0.25 within about 100 ms of the first voice.
    double duckedAt = -1.0;
    for (const auto& b : blocks)
        if (duckedAt < 0.0 && b.gain < 0.3)
            duckedAt = b.atMs;
    ASSERT_GT (duckedAt, talkFromMs);
    EXPECT_LT (duckedAt - talkFromMs, 150.0);

    // Still ducked until 250 ms after the last voice, then recovering.
    double gainAtTalkEnd = 1.0, gainAtEnd = 0.0;
    for (const auto& b : blocks)
    {
        if (b.atMs > talkUntilMs + 50.0 && b.atMs < talkUntilMs + 200.0)
            gainAtTalkEnd = std::min (gainAtTalkEnd, b.gain);
        gainAtEnd = b.gain;
    }
    EXPECT_LT (gainAtTalkEnd, 0.3);
    EXPECT_GT (gainAtEnd, 0.6);

    // The voice itself: count rising zero crossings while it plays.
    std::vector<float> heard;
    for (const auto& b : blocks)
        if (b.atMs > talkFromMs + 100.0 && b.atMs < talkUntilMs - 20.0)
            heard.insert (heard.end(), b.left.begin(), b.left.end());
    ASSERT_GT (heard.size(), 4800u);
    // The pitch from the median time between rising zero crossings (placed
    // between samples): a late packet on a loaded machine leaves a gap of
    // silence, which would lower a plain count of crossings, not the pitch.
    std::vector<double> periods;
    double lastCrossing = -1.0;
    float peak = 0.0f;
    for (size_t i = 1; i < heard.size(); ++i)
    {
        if (heard[i - 1] < 0.0f && heard[i] >= 0.0f)
        {
            const auto at = double (i - 1) + double (-heard[i - 1]) / double (heard[i] - heard[i - 1]);
            if (lastCrossing >= 0.0)
                periods.push_back (at - lastCrossing);
            lastCrossing = at;
        }
        peak = std::max (peak, std::abs (heard[i]));
    }
    ASSERT_GT (periods.size(), 50u);
    std::nth_element (periods.begin(), periods.begin() + long (periods.size() / 2), periods.end());
    const auto frequency = 48000.0 / periods[periods.size() / 2];
    EXPECT_NEAR (frequency, 1000.0, 30.0) << "44.1 kHz voice resampled to 48 kHz keeps its pitch";
    EXPECT_NEAR (peak, 0.5f, 0.05f);
}

// Once talkback is over and the gain has recovered, the output is the input
// again bit for bit: the smoothed gain must land exactly on 1.
TEST_F (SenderTalkback, PassThroughIsExactAgainAfterTalkback)
{
    ASSERT_TRUE (prepareAndSubscribe (256));

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    std::vector<float> voice (128, 0.1f);
    std::vector<uint8_t> packet (kTalkPacketBytes);
    buildPacket (makeTalkHeader (48000.0, 0, 128), voice.data(), nullptr, packet.data());
    listener.send (port, packet);
    ASSERT_TRUE (eventually ([&]
                             {
        buffer.clear();
        processor.processBlock (buffer, midi);
        return processor.getMonitorGain() < 0.9; }));
    juce::Thread::sleep (300); // talkback quiet for more than 250 ms

    for (int i = 0; i < 48000 * 6 / 256; ++i)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
    EXPECT_EQ (processor.getMonitorGain(), 1.0);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (ch, i, 0.3f + 0.001f * float (i));
    auto copy = buffer;
    processor.processBlock (buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), copy.getSample (ch, i));
}
} // namespace kestrelix::test
