// The jitter buffer against a plain model of its rules (positions over an
// unbounded history, no ring), the worked examples, and clock skew.

#include "receiver/JitterBuffer.h"

#include "tests/support/SanitizerBuild.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace kestrelix;

namespace
{
// Fewer seeds under the sanitizers keep the model run short there; the plain
// build runs them all.
constexpr uint32_t kModelSeeds = kestrelix::test::kSanitizerBuild ? 3 : 20;

// Frame f of the stream carries (f, -f) so any misplaced frame shows.
std::vector<float> framesFrom (int64_t first, int count)
{
    std::vector<float> v (static_cast<size_t> (count) * 2);
    for (int i = 0; i < count; ++i)
    {
        v[2 * static_cast<size_t> (i)] = static_cast<float> (first + i);
        v[2 * static_cast<size_t> (i) + 1] = -static_cast<float> (first + i);
    }
    return v;
}

// The rules with every frame ever written kept by absolute index.
struct Model
{
    std::vector<float> history;
    int64_t base = 0; // absolute index of frame 0 of this preparation
    int64_t written = 0, readPosition = 0;
    int target = 12000, capacity = 0, slack = 7200;
    bool buffering = true;

    void prepare (double rate, double seconds)
    {
        capacity = seconds * rate < 2 ? 1 : static_cast<int> (seconds * rate);
        slack = static_cast<int> (0.15 * rate);
        restart();
    }
    void restart()
    {
        base = static_cast<int64_t> (history.size()) / 2;
        written = readPosition = 0;
        buffering = true;
    }
    void append (const float* frames, int count, bool drift)
    {
        if (count <= 0 || capacity == 0)
            return;
        const int m = std::min (capacity, count);
        const int64_t f = written - readPosition + m;
        if (drift && ! buffering && f > target + slack)
            readPosition = written + m - target;
        if (f > capacity)
            readPosition = written + m - capacity;
        history.resize (static_cast<size_t> (2 * (base + written)));
        for (int i = 0; i < 2 * m; ++i)
            history.push_back (frames != nullptr ? frames[i] : 0.0f);
        written += m;
    }
    int read (float* out, int count)
    {
        int k = 0;
        if (count <= 0)
            return 0;
        if (capacity > 0)
        {
            // Playback starts at the target (or at the read's own length when
            // that is larger, up to the ring), the oldest frames skipped; a
            // read the ring cannot serve whole goes back to buffering.
            int64_t available = written - readPosition;
            const int64_t startFill = std::max<int64_t> (target, std::min (count, capacity));
            if (buffering && available >= startFill)
            {
                buffering = false;
                readPosition = written - startFill;
                available = startFill;
            }
            if (! buffering)
            {
                k = static_cast<int> (std::min<int64_t> (count, available));
                buffering = k < count;
            }
        }
        for (int i = 0; i < 2 * k; ++i)
            out[i] = history[static_cast<size_t> (2 * (base + readPosition) + i)];
        for (int i = 2 * k; i < 2 * count; ++i)
            out[i] = 0.0f;
        readPosition += k;
        return k;
    }
};
} // namespace

TEST (JitterBuffer, FollowsTheReferenceModelUnderRandomOperations)
{
    for (uint32_t seed = 1; seed <= kModelSeeds; ++seed)
    {
        std::mt19937 rng (seed);
        JitterBuffer buffer;
        Model model;
        int64_t next = 0;
        const double rates[] = { 0.4, 1000.0, 8000.0, 48000.0 };
        std::vector<float> got, want;

        for (int step = 0; step < 4000; ++step)
        {
            const int op = static_cast<int> (rng() % 100);
            if (op < 2)
            {
                const double rate = rates[rng() % 4];
                buffer.prepare (rate, 2, 2.0);
                model.prepare (rate, 2.0);
            }
            else if (op < 4)
            {
                buffer.reset();
                model.restart();
            }
            else if (op < 8)
            {
                const int t = static_cast<int> (rng() % 3000);
                buffer.setTarget (t);
                model.target = t;
            }
            else if (op < 45)
            {
                const int count = static_cast<int> (rng() % 700) - 20;
                const auto frames = framesFrom (next, std::max (count, 0));
                next += std::max (count, 0);
                buffer.write (frames.data(), count);
                model.append (frames.data(), count, true);
            }
            else if (op < 52)
            {
                const int count = static_cast<int> (rng() % 2500);
                buffer.writeSilence (count);
                model.append (nullptr, count, false);
            }
            else
            {
                const int count = static_cast<int> (rng() % 600);
                got.assign (2 * static_cast<size_t> (count) + 2, 7.0f);
                want.assign (got.size(), 7.0f);
                const int k = buffer.read (got.data(), count);
                ASSERT_EQ (k, model.read (want.data(), count)) << "seed " << seed << " step " << step;
                ASSERT_EQ (got, want) << "seed " << seed << " step " << step;
            }
            ASSERT_EQ (buffer.getFill(), model.written - model.readPosition) << "seed " << seed << " step " << step;
            ASSERT_EQ (buffer.isPrimed(), ! model.buffering);
        }
    }
}

TEST (JitterBuffer, WorkedExamples)
{
    struct Row
    {
        const char* name;
        void (*run) (JitterBuffer&);
    };

    const Row rows[] = {
        { "48 kHz for 2 s gives 96000 frames and 7200 slack",
          [] (JitterBuffer& b)
          {
              EXPECT_EQ (b.getCapacity(), 96000);
              EXPECT_EQ (b.getSlack(), 7200);
          } },
        { "first audio after 94 writes of 128 frames",
          [] (JitterBuffer& b)
          {
              std::vector<float> block (256);
              const auto packet = framesFrom (1, 128);
              for (int i = 0; i < 93; ++i)
              {
                  b.write (packet.data(), 128);
                  EXPECT_EQ (b.read (block.data(), 0), 0);
                  EXPECT_EQ (b.read (block.data(), 1), 0);
              }
              b.write (packet.data(), 128);
              b.reset();
              for (int i = 0; i < 94; ++i)
              {
                  EXPECT_EQ (b.read (block.data(), 128), 0) << i;
                  b.write (packet.data(), 128);
              }
              // 12032 frames: the 32 oldest are skipped so playback starts at
              // exactly the 12000-frame target.
              EXPECT_EQ (b.read (block.data(), 128), 128);
              EXPECT_EQ (block[0], 33.0f);
              EXPECT_EQ (b.getFill(), 12000 - 128);
          } },
        { "drift trims a fill above 19200 to exactly 12000",
          [] (JitterBuffer& b)
          {
              std::vector<float> block (2);
              const auto packet = framesFrom (0, 128);
              for (int i = 0; i < 94; ++i)
                  b.write (packet.data(), 128);
              b.read (block.data(), 1); // starts at 12000, 11999 left
              while (b.getFill() + 128 <= 19200)
                  b.write (packet.data(), 128);
              b.write (packet.data(), 128);
              EXPECT_EQ (b.getFill(), 12000);
          } },
        { "buffering overflow keeps the newest 96000; playback starts at the target",
          [] (JitterBuffer& b)
          {
              for (int64_t f = 0; f < 100000; f += 500)
                  b.write (framesFrom (f, 500).data(), 500);
              EXPECT_EQ (b.getFill(), 96000);
              std::vector<float> block (2);
              EXPECT_EQ (b.read (block.data(), 1), 1);
              EXPECT_EQ (block[0], 88000.0f); // the newest 12000 frames play
              EXPECT_EQ (b.getFill(), 11999);
          } },
        { "writeSilence of 200000 fills the ring with silence",
          [] (JitterBuffer& b)
          {
              b.writeSilence (200000);
              EXPECT_EQ (b.getFill(), 96000);
              std::vector<float> block (2 * 512, 5.0f);
              EXPECT_EQ (b.read (block.data(), 512), 512);
              for (float s : block)
                  ASSERT_EQ (s, 0.0f);
          } },
        { "short read while playing: 100 frames, 412 zeros, then buffering again",
          [] (JitterBuffer& b)
          {
              b.setTarget (1000);
              b.write (framesFrom (1, 1000).data(), 1000);
              std::vector<float> block (2 * 512, 5.0f);
              EXPECT_EQ (b.read (block.data(), 512), 512);
              EXPECT_EQ (b.read (block.data(), 488), 488);
              EXPECT_TRUE (b.isPrimed()); // emptied by a whole read: still playing
              b.write (framesFrom (1001, 100).data(), 100);
              EXPECT_EQ (b.read (block.data(), 512), 100);
              EXPECT_EQ (block[0], 1001.0f);
              EXPECT_EQ (block[2 * 99], 1100.0f);
              for (size_t i = 200; i < block.size(); ++i)
                  ASSERT_EQ (block[i], 0.0f);
              EXPECT_FALSE (b.isPrimed());
              // The late frames wait for the target instead of playing as
              // they come, one gap before each.
              b.write (framesFrom (1101, 999).data(), 999);
              EXPECT_EQ (b.read (block.data(), 512), 0);
              b.write (framesFrom (2100, 1).data(), 1);
              EXPECT_EQ (b.read (block.data(), 512), 512);
              EXPECT_EQ (block[0], 1101.0f);
              EXPECT_TRUE (b.isPrimed());
          } },
        { "after an outage longer than the target, playback restarts at the target",
          [] (JitterBuffer& b)
          {
              // 64 ms at 48 kHz, 256-frame blocks, 128-frame packets; the
              // engine writes silence for the packets the outage lost.
              b.setTarget (3072);
              int64_t next = 0;
              std::vector<float> block (2 * 256);
              for (int i = 0; i < 24; ++i, next += 128)
                  b.write (framesFrom (next, 128).data(), 128);
              for (int i = 0; i < 40; ++i) // 213 ms of reads, no packets
                  b.read (block.data(), 256);
              EXPECT_FALSE (b.isPrimed());
              const int lost = 75; // 200 ms of packets
              b.writeSilence (128 * lost);
              next += 128 * lost;
              b.write (framesFrom (next, 128).data(), 128);
              next += 128;
              EXPECT_EQ (b.read (block.data(), 256), 256);
              EXPECT_EQ (b.getFill(), 3072 - 256); // not 200 ms more
              // The newest frame written is the target's last frame.
              int64_t played = 256;
              while (b.getFill() > 0)
                  played += b.read (block.data(), 256);
              EXPECT_EQ (played, 3072);
              EXPECT_EQ (block[2 * 255], static_cast<float> (next - 1));
          } },
        { "a read longer than the target starts at its own length",
          [] (JitterBuffer& b)
          {
              b.setTarget (256);
              b.write (framesFrom (0, 1000).data(), 1000);
              std::vector<float> block (2 * 512);
              EXPECT_EQ (b.read (block.data(), 512), 512);
              EXPECT_EQ (block[0], 488.0f);
              EXPECT_TRUE (b.isPrimed());
          } },
        { "reset while playing waits for the target again",
          [] (JitterBuffer& b)
          {
              b.setTarget (256);
              b.write (framesFrom (0, 300).data(), 300);
              std::vector<float> block (2 * 64);
              EXPECT_EQ (b.read (block.data(), 64), 64);
              b.reset();
              EXPECT_FALSE (b.isPrimed());
              b.write (framesFrom (0, 200).data(), 200);
              EXPECT_EQ (b.read (block.data(), 64), 0);
              b.write (framesFrom (0, 56).data(), 56);
              EXPECT_EQ (b.read (block.data(), 64), 64);
          } },
        { "a rate of 0.4 Hz gives a one-frame ring",
          [] (JitterBuffer& b)
          {
              b.prepare (0.4, 2, 2.0);
              EXPECT_EQ (b.getCapacity(), 1);
          } },
        { "a forged huge or non-finite rate is bounded by the storage",
          [] (JitterBuffer& b)
          {
              b.prepare (1.0e9, 2, 2.0);
              EXPECT_EQ (b.getCapacity(), JitterBuffer::kMaxCapacity);
              b.writeSilence (std::numeric_limits<int>::max());
              EXPECT_EQ (b.getFill(), JitterBuffer::kMaxCapacity);
              b.prepare (std::nan (""), 2, 2.0);
              EXPECT_EQ (b.getCapacity(), 1);
          } },
        { "non-finite samples are stored as silence",
          [] (JitterBuffer& b)
          {
              b.setTarget (2);
              const float bad[] = { std::nanf (""), std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(), 0.5f };
              b.write (bad, 2);
              float out[4] {};
              EXPECT_EQ (b.read (out, 2), 2);
              EXPECT_EQ (out[0], 0.0f);
              EXPECT_EQ (out[1], 0.0f);
              EXPECT_EQ (out[2], 0.0f);
              EXPECT_EQ (out[3], 0.5f);
          } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        JitterBuffer b;
        b.prepare (48000.0, 2, 2.0);
        b.setTarget (12000);
        row.run (b);
    }
}

TEST (JitterBuffer, WithoutStorageReadsSilenceAndIgnoresWrites)
{
    JitterBuffer b;
    b.write (framesFrom (0, 10).data(), 10);
    b.writeSilence (10);
    std::vector<float> block (20, 3.0f);
    EXPECT_EQ (b.read (block.data(), 10), 0);
    for (float s : block)
        EXPECT_EQ (s, 0.0f);
}

namespace
{
struct SkewResult
{
    int trims = 0; // writes after which the fill dropped
    int maxFill = 0;
    int minFillWhilePlaying = std::numeric_limits<int>::max();
    int rebuffers = 0; // reads that ran the ring dry while playing
    double firstRebufferSeconds = -1.0;
    std::vector<int> gapFrames;  // silence each re-buffer cost, in frames
    std::vector<int> startFills; // fill at each (re)start of playback
};

// A Sender whose clock runs `ppm` fast (or slow) against the Receiver's:
// 128-frame packets at 48000 x (1 + ppm/1e6) per second, 128-frame reads at
// 48000, interleaved in virtual time.
SkewResult runSkew (double ppm, double seconds, int target)
{
    JitterBuffer b;
    b.prepare (48000.0, 2, 2.0);
    b.setTarget (target);
    const auto packet = framesFrom (0, 128);
    std::vector<float> block (256);
    const double writePeriod = 128.0 / (48000.0 * (1.0 + ppm * 1.0e-6));
    const double readPeriod = 128.0 / 48000.0;
    double nextWrite = 0.0, nextRead = 0.0;
    SkewResult r;

    while (nextWrite < seconds || nextRead < seconds)
    {
        if (nextWrite <= nextRead)
        {
            const int before = b.getFill();
            b.write (packet.data(), 128);
            if (b.getFill() < before)
                ++r.trims;
            r.maxFill = std::max (r.maxFill, b.getFill());
            nextWrite += writePeriod;
        }
        else
        {
            const bool wasPlaying = b.isPrimed();
            const int got = b.read (block.data(), 128);
            const bool playing = b.isPrimed();
            if (! wasPlaying && playing)
                r.startFills.push_back (b.getFill() + got);
            if (wasPlaying && ! playing)
            {
                ++r.rebuffers;
                if (r.firstRebufferSeconds < 0)
                    r.firstRebufferSeconds = nextRead;
                r.gapFrames.push_back (0);
            }
            if (! r.gapFrames.empty() && (! playing || got < 128))
                r.gapFrames.back() += 128 - got;
            if (playing)
                r.minFillWhilePlaying = std::min (r.minFillWhilePlaying, b.getFill() + got);
            nextRead += readPeriod;
        }
    }
    return r;
}
} // namespace

TEST (JitterBuffer, SenderClockFastIsTrimmedBackToTarget)
{
    // 100 ppm fast gains 4.8 frames a second: the 7200-frame slack is used up
    // after about 1500 s, then one trim brings the fill back to the target.
    const auto r = runSkew (100.0, 2000.0, 12000);
    EXPECT_EQ (r.trims, 1);
    EXPECT_LE (r.maxFill, 12000 + 7200);
    EXPECT_GE (r.minFillWhilePlaying, 12000 - 128);
    EXPECT_EQ (r.rebuffers, 0);
    EXPECT_EQ (r.startFills, std::vector<int> { 12000 });
}

TEST (JitterBuffer, SenderClockSlowRebuffersAtTheTargetEachTimeItRunsDry)
{
    // 100 ppm slow loses 4.8 frames a second: playback starts with 2400
    // frames, a read finds fewer than 128 after (2400 - 128) / 4.8 = 473 s,
    // and the buffer waits for the whole target again, so an hour holds 7
    // such cycles, each one gap about as long as the target and nothing else.
    const auto r = runSkew (-100.0, 3600.0, 2400);
    EXPECT_EQ (r.trims, 0);
    EXPECT_NEAR (r.firstRebufferSeconds, (2400 - 128) / 4.8, 30.0);
    EXPECT_EQ (r.rebuffers, 7);
    ASSERT_EQ (r.gapFrames.size(), 7u);
    for (int gap : r.gapFrames)
    {
        EXPECT_GE (gap, 2400 - 128);
        EXPECT_LE (gap, 2400 + 256);
    }
    EXPECT_EQ (r.startFills, std::vector<int> (8, 2400));
}
