/*
 * Tests TalkbackReceiver, which takes voice packets from the network side with pushVoice and hands
 * them to the audio side through read, resampled to the rate given to prepare. read stays silent
 * until a start threshold of queued samples is reached, and waits for it again after the queue
 * runs dry. active reports recent pushes measured on an injected millisecond clock. The last test
 * runs push, read and prepare on three threads at once.
 */
#include "sender/TalkbackReceiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace kestrelix
{
namespace
{
    constexpr double kPi = 3.141592653589793;

    // A receiver on a clock the test moves, prepared and with the audio side
    // having taken up the prepare (as the running audio thread would).
    struct Rig
    {
        explicit Rig (double hostRate)
        {
            talkback.prepare (hostRate);
            float scratch[1];
            // Nothing is queued yet, so this read only completes the handover and gives silence.
            talkback.read (scratch, 1);
        }

        // Declared before talkback, so it is initialised first. The lambda reads it on every call,
        // so a test moves time by changing it.
        std::atomic<uint32_t> clockMs { 5000 };
        TalkbackReceiver talkback { [this]
                                    { return clockMs.load(); } };
    };

    std::vector<float> readAll (TalkbackReceiver& talkback, int block)
    {
        std::vector<float> out, buffer (static_cast<size_t> (block));
        // Stops at the first read that returns false. Each successful read appends the whole
        // block, including any zero tail.
        while (talkback.read (buffer.data(), block))
            out.insert (out.end(), buffer.begin(), buffer.end());
        return out;
    }
} // namespace

TEST (TalkbackReceiver, VoiceAtTheHostRateIsWrittenUnchanged)
{
    // A rate of 0 and one half a hertz off the host rate both pass the samples through unchanged.
    for (const double voiceRate : { 48000.0, 48000.5, 0.0 })
    {
        SCOPED_TRACE (voiceRate);
        Rig rig (48000.0);
        std::vector<float> voice (128);
        // 16 × 128 = 2048 samples, above the 1920-sample start threshold, so the first 512-sample
        // read plays.
        for (int packet = 0; packet < 16; ++packet)
        {
            for (int i = 0; i < 128; ++i)
                voice[size_t (i)] = float (packet * 128 + i) / 4096.0f;
            rig.talkback.pushVoice (voice.data(), 128, voiceRate);
        }
        std::vector<float> out (512);
        ASSERT_TRUE (rig.talkback.read (out.data(), 512));
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (out[size_t (i)], float (i) / 4096.0f);
    }
}

// 44.1 kHz voice into a 48 kHz host: 139.3 output samples per 128-sample
// packet on average, following the original waveform across packet joins.
TEST (TalkbackReceiver, VoiceAtAnotherRateIsInterpolatedWithoutSeams)
{
    Rig rig (48000.0);
    constexpr int packets = 300;
    constexpr double frequency = 440.0;
    std::vector<float> voice (128);
    for (int packet = 0; packet < packets; ++packet)
    {
        for (int i = 0; i < 128; ++i)
            voice[size_t (i)] = float (std::sin (2.0 * kPi * frequency * double (packet * 128 + i) / 44100.0));
        rig.talkback.pushVoice (voice.data(), 128, 44100.0);
    }

    const auto out = readAll (rig.talkback, 1);
    // 128 × 48000 / 44100 ≈ 139.32 output samples per packet.
    EXPECT_NEAR (double (out.size()) / packets, 128.0 * 48000.0 / 44100.0, 0.05);
    float worst = 0.0f;
    for (size_t k = 0; k < out.size(); ++k)
        worst = std::max (worst, std::abs (out[k] - float (std::sin (2.0 * kPi * frequency * double (k) / 48000.0))));
    EXPECT_LT (worst, 2.0e-3f) << "pitch kept, no discontinuity at packet joins";
}

TEST (TalkbackReceiver, PlaybackStartsOnceFortyMillisecondsOrOneBlockWait)
{
    struct Case
    {
        int block;
        int threshold;
    };
    // The threshold is the larger of 1920 samples (40 ms at 48 kHz) and the block size, so a
    // 4096-sample block waits for 4096.
    for (const auto c : { Case { 512, 1920 }, Case { 4096, 4096 }, Case { 64, 1920 } })
    {
        SCOPED_TRACE (c.block);
        Rig rig (48000.0);
        std::vector<float> voice (size_t (c.threshold - 1), 0.5f);
        std::vector<float> out (size_t (c.block));
        rig.talkback.pushVoice (voice.data(), c.threshold - 1, 48000.0);
        // One sample short of the threshold, read returns false and writes zeros.
        EXPECT_FALSE (rig.talkback.read (out.data(), c.block));
        EXPECT_EQ (out[0], 0.0f);
        rig.talkback.pushVoice (voice.data(), 1, 48000.0);
        EXPECT_TRUE (rig.talkback.read (out.data(), c.block));
        EXPECT_EQ (out[0], 0.5f);
    }
}

TEST (TalkbackReceiver, AfterRunningDryItWaitsForTheThresholdAgain)
{
    Rig rig (48000.0);
    std::vector<float> voice (2000, 0.25f), out (512);
    rig.talkback.pushVoice (voice.data(), 2000, 0.0);
    const auto played = readAll (rig.talkback, 512);
    // 2000 samples fill four reads of 512 (2048), the last ending in 48 zeros; the fifth read
    // returns false.
    EXPECT_EQ (played.size(), 2048u); // the last block is partly voice, partly zeros
    EXPECT_EQ (played[1999], 0.25f);
    EXPECT_EQ (played[2000], 0.0f);

    // After running dry the threshold applies again: 1000 queued is not enough, 2000 is.
    rig.talkback.pushVoice (voice.data(), 1000, 0.0);
    EXPECT_FALSE (rig.talkback.read (out.data(), 512)) << "1000 < 1920: still waiting";
    rig.talkback.pushVoice (voice.data(), 1000, 0.0);
    EXPECT_TRUE (rig.talkback.read (out.data(), 512));
}

TEST (TalkbackReceiver, ActiveForTwoHundredFiftyMillisecondsAfterAPush)
{
    Rig rig (48000.0);
    float sample = 0.1f;
    EXPECT_FALSE (rig.talkback.active()) << "never pushed";
    // A push of zero samples does not count as activity.
    rig.talkback.pushVoice (&sample, 0, 48000.0);
    EXPECT_FALSE (rig.talkback.active()) << "an empty push changes nothing";

    rig.talkback.pushVoice (&sample, 1, 48000.0);
    // Active 249 ms after a push but not at 250, so the window is shorter than 250 ms.
    rig.clockMs += 249;
    EXPECT_TRUE (rig.talkback.active());
    rig.clockMs += 1;
    EXPECT_FALSE (rig.talkback.active());

    // The 32-bit counter wraps: the difference is still right.
    rig.clockMs = 0xFFFFFFF0u;
    rig.talkback.pushVoice (&sample, 1, 48000.0);
    rig.clockMs += 100;
    EXPECT_TRUE (rig.talkback.active());
}

// A rate no real voice has would make the interpolation loop run for ages
// (1 Hz into 48 kHz: 48000 outputs per input sample); such voice is dropped.
TEST (TalkbackReceiver, UnsupportedVoiceRatesAreDropped)
{
    // Each of these rates is refused: nothing is queued and active stays false.
    for (const double voiceRate : { 1.0, 7999.0, 384001.0, -44100.0, std::nan ("") })
    {
        SCOPED_TRACE (voiceRate);
        Rig rig (48000.0);
        std::vector<float> voice (4096, 0.5f), out (64);
        rig.talkback.pushVoice (voice.data(), 4096, voiceRate);
        EXPECT_FALSE (rig.talkback.active());
        EXPECT_FALSE (rig.talkback.read (out.data(), 64));
    }
}

TEST (TalkbackReceiver, UnpreparedReceiverIgnoresVoiceAndReadsSilence)
{
    // Without prepare, voice is ignored, and read overwrites the 1.0 prefill with zeros.
    TalkbackReceiver talkback;
    std::vector<float> voice (4096, 0.5f), out (64, 1.0f);
    talkback.pushVoice (voice.data(), 4096, 48000.0);
    EXPECT_FALSE (talkback.read (out.data(), 64));
    EXPECT_EQ (out[0], 0.0f);
}

// Voice keeps arriving while the host re-prepares at alternating rates: the
// audio side reads only finite voice samples, never stale or foreign memory.
TEST (TalkbackReceiver, RepreparingWhileVoiceStreamsIsSafe)
{
    // Three threads: the network pushes 44.1 kHz voice every 200 µs, the audio side reads every
    // 100 µs, and the main thread re-prepares 200 times across four rates.
    TalkbackReceiver talkback;
    talkback.prepare (48000.0);
    std::atomic<bool> done { false };
    std::atomic<bool> bad { false };

    std::thread network ([&]
                         {
        std::vector<float> voice (128);
        for (int i = 0; i < 128; ++i)
            voice[size_t (i)] = 0.5f * float (std::sin (double (i) * 0.1));
        while (! done.load())
        {
            talkback.pushVoice (voice.data(), 128, 44100.0);
            std::this_thread::sleep_for (std::chrono::microseconds (200)); // the network's pace
        } });
    std::thread audio ([&]
                       {
        std::vector<float> block (256);
        while (! done.load())
        {
            talkback.read (block.data(), 256);
            for (const auto s : block)
                if (! std::isfinite (s) || std::abs (s) > 0.5f)
                    bad = true;
            std::this_thread::sleep_for (std::chrono::microseconds (100)); // the audio callback's pace
        } });

    const double rates[] = { 44100.0, 96000.0, 48000.0, 8000.0 };
    for (int i = 0; i < 200; ++i)
    {
        talkback.prepare (rates[i % 4]);
        std::this_thread::sleep_for (std::chrono::microseconds (500)); // re-prepares spread over the run
    }
    done = true;
    network.join();
    audio.join();
    EXPECT_FALSE (bad.load());
}
} // namespace kestrelix
