// An hour of a Sender whose clock runs 100 ppm fast or slow against the
// DAW's, in virtual time, through the engine's packet check and the
// processor's blocks: the latency the listener chose must hold, every
// silence must be a whole re-buffer, and the figures are printed.

#include "ProcessorRig.h"

#include "tests/support/SanitizerBuild.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

using namespace kestrelix;

namespace
{
// A quarter of an hour under the sanitizers, which slow the run tenfold; an
// hour in the plain build.
constexpr double kSeconds = test::kSanitizerBuild ? 900.0 : 3600.0;
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kSpan = 1 << 20;

// Frame i carries its index in two exact, never-zero codes: the low 20 bits
// on the left, the next 20 on the right.
float code (int64_t part) { return static_cast<float> (static_cast<double> ((part % kSpan) + 1) / (2.0 * kSpan)); }
int64_t decode (float v) { return std::llround (static_cast<double> (v) * 2.0 * kSpan) - 1; }

struct SkewFigures
{
    int rebuffers = 0;                             // silences after playback began
    int trims = 0;                                 // the delay dropped with no silence (drift rule)
    std::vector<int> gapFrames;                    // length of each silence
    std::vector<double> restartDelays, trimDelays; // delay (s) right after each
    double maxDelay = 0.0, minDelay = 1.0e9;
    bool endedSilent = false;
};

SkewFigures runSkew (double ppm, float latencyMs)
{
    test::ProcessorRig rig (kRate, kBlock, 2, latencyMs);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    const double senderRate = kRate * (1.0 + ppm * 1.0e-6);
    std::vector<float> frames (256);
    int64_t sent = 0, played = 0;
    SkewFigures f;
    bool started = false, silent = false;
    double lastDelay = 0.0;

    while (static_cast<double> (played) < kSeconds * kRate)
    {
        // Every packet the Sender has finished by the time this block is read.
        const double now = static_cast<double> (played) / kRate;
        while (static_cast<double> (sent + 128) / senderRate <= now)
        {
            for (int i = 0; i < 128; ++i)
            {
                frames[2 * static_cast<size_t> (i)] = code (sent + i);
                frames[2 * static_cast<size_t> (i) + 1] = code ((sent + i) / kSpan);
            }
            rig.sendAudio (kRate, frames.data()); // the Sender's own nominal rate
            sent += 128;
        }

        rig.processor.processBlock (buffer, midi);
        const float* left = buffer.getReadPointer (0);
        const float* right = buffer.getReadPointer (1);
        for (int i = 0; i < kBlock; ++i, ++played)
        {
            if (left[i] == 0.0f)
            {
                if (started && ! silent)
                {
                    ++f.rebuffers;
                    f.gapFrames.push_back (0);
                }
                silent = started;
                if (started)
                    ++f.gapFrames.back();
                continue;
            }
            const int64_t index = decode (right[i]) * kSpan + decode (left[i]);
            // Seconds between the Sender making the frame and the DAW playing it.
            const double delay = static_cast<double> (played) / kRate - static_cast<double> (index + 1) / senderRate;
            if (! started || silent)
                f.restartDelays.push_back (delay);
            else if (delay < lastDelay - 0.5 / kRate)
            {
                ++f.trims;
                f.trimDelays.push_back (delay);
            }
            started = true;
            silent = false;
            lastDelay = delay;
            f.maxDelay = std::max (f.maxDelay, delay);
            f.minDelay = std::min (f.minDelay, delay);
        }
    }
    f.endedSilent = silent;
    return f;
}

std::string join (const std::vector<double>& values, double scale)
{
    std::string out;
    for (double v : values)
        out += (out.empty() ? "" : " ") + juce::String (v * scale, 1).toStdString();
    return out;
}
} // namespace

TEST (ReceiverClockSkew, AnHourAt100PpmEitherWayKeepsTheChosenLatency)
{
    const double packet = 128.0 / kRate;
    const double slack = 0.15;

    for (const float latencyMs : { 64.0f, 250.0f })
    {
        for (const double ppm : { 100.0, -100.0 })
        {
            SCOPED_TRACE (std::to_string (latencyMs) + " ms, " + std::to_string (ppm) + " ppm");
            const double target = static_cast<double> (latencyMs) / 1000.0;
            const auto f = runSkew (ppm, latencyMs);
            std::printf ("%.0f ms, %+.0f ppm, %.0f s: %d re-buffers, %d gaps (ms: %s), %d drift trims; "
                         "delay %.1f..%.1f ms; after each start %s ms, after each trim %s ms\n",
                         static_cast<double> (latencyMs), ppm, kSeconds, f.rebuffers, static_cast<int> (f.gapFrames.size()),
                         join (std::vector<double> (f.gapFrames.begin(), f.gapFrames.end()), 1000.0 / kRate).c_str(),
                         f.trims, f.minDelay * 1000.0, f.maxDelay * 1000.0, join (f.restartDelays, 1000.0).c_str(),
                         join (f.trimDelays, 1000.0).c_str());

            // Every start and every trim lands on the chosen latency, within
            // one packet.
            ASSERT_EQ (f.restartDelays.size(), static_cast<size_t> (f.rebuffers) + (f.endedSilent ? 0 : 1));
            for (double d : f.restartDelays)
                EXPECT_NEAR (d, target, packet);
            for (double d : f.trimDelays)
                EXPECT_NEAR (d, target, packet);

            if (ppm > 0)
            {
                // 4.8 frames a second too many: the fill climbs until the
                // slack is used up and one trim takes it back to the target,
                // every 7200 / 4.8 = 1500 s. Nothing is ever silent.
                EXPECT_EQ (f.rebuffers, 0);
                EXPECT_EQ (f.trims, static_cast<int> (kSeconds * 4.8 / 7200.0));
                EXPECT_LE (f.maxDelay, target + slack + packet);
                EXPECT_GE (f.minDelay, target - packet);
            }
            else
            {
                // 4.8 frames a second too few: playback starts with the
                // target plus up to the packet on its way, runs dry once all
                // but a block of that is used up, about (target + 128 - 256)
                // / 4.8 s later, and waits for the whole target again. Each
                // silence is that one wait, never a gap per late packet, and
                // the delay never grows.
                const double cycle = (target * kRate + 128 - kBlock) / 4.8;
                EXPECT_EQ (f.rebuffers, static_cast<int> (kSeconds / cycle));
                EXPECT_EQ (f.trims, 0);
                for (int gap : f.gapFrames)
                {
                    EXPECT_GE (gap, target * kRate - kBlock);
                    EXPECT_LE (gap, target * kRate + kBlock);
                }
                EXPECT_LE (f.maxDelay, target + packet);
            }
        }
    }
}
