/*
 * These tests pin down LevelScope's behaviour. prepare chooses how many samples make one display
 * point. process turns each run of that many samples into one point, the largest magnitude over
 * both channels, and carries a point across block boundaries. read copies the newest points,
 * oldest first, out of a ring of 512. takePeakLeft and takePeakRight return a per-channel peak and
 * clear it.
 */
#include "common/rt/LevelScope.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace kestrelix
{
TEST (LevelScope, ReturnsTheNewestPointsOldestFirstAndPeaksResetOnTake)
{
    LevelScope scope;
    // With decimation 16, the 48 samples make exactly three points: index 3 falls in point 0, 20
    // in point 1 and 47 in point 2.
    scope.prepare (0.0); // 16 samples a point
    std::vector<float> block (48, 0.0f);
    block[3] = 0.1f;
    block[20] = -0.2f;
    block[47] = 0.3f;
    scope.process (block.data(), block.data(), 48);

    // All 512 slots are overwritten, so none of the 9.0 fill survives. Slots never written read as
    // zero, and points hold magnitudes, so -0.2 comes back as 0.2.
    std::vector<float> all (512, 9.0f);
    scope.read (all.data(), 512);
    for (int i = 0; i < 509; ++i)
        ASSERT_EQ (all[static_cast<size_t> (i)], 0.0f) << i;
    EXPECT_EQ (all[509], 0.1f);
    EXPECT_EQ (all[510], 0.2f);
    EXPECT_EQ (all[511], 0.3f);

    // A short read counts back from the newest point, so two points give 0.2 and 0.3 rather than
    // the oldest slots.
    std::vector<float> two (2);
    scope.read (two.data(), 2);
    EXPECT_EQ (two[0], 0.2f);
    EXPECT_EQ (two[1], 0.3f);
    EXPECT_EQ (scope.takePeakLeft(), 0.3f);
    // Taking clears the peak to zero, though the points stay in the ring.
    EXPECT_EQ (scope.takePeakLeft(), 0.0f);
}

TEST (LevelScope, DecimationFollowsTheRateWithAFloor)
{
    struct Case
    {
        double rate;
        int decimation;
    };
    // The expected decimation is the rate divided by 750, truncated, with a floor of 16. For
    // example, 44100 / 750 = 58.8 gives 58, and 8000 / 750 gives 10, which the floor raises to 16.
    // Zero, negative, NaN and infinite rates also give 16.
    const Case cases[] = { { 48000.0, 64 }, { 44100.0, 58 }, { 96000.0, 128 }, { 8000.0, 16 }, { 0.0, 16 }, { -48000.0, 16 }, { std::numeric_limits<double>::quiet_NaN(), 16 }, { std::numeric_limits<double>::infinity(), 16 } };
    for (const auto& c : cases)
    {
        LevelScope scope;
        scope.prepare (c.rate);
        EXPECT_EQ (scope.getDecimation(), c.decimation) << c.rate;
    }
}

TEST (LevelScope, PointsSpanBlocksAndChannelsSeparately)
{
    LevelScope scope;
    scope.prepare (0.0);
    // Irregular blocks: a point's peak must carry across block boundaries,
    // and the vector lanes must not miss a sample in the tail.
    std::vector<float> left (37, 0.0f), right (37, 0.0f);
    // At 16 samples a point, 37 samples complete only two points (0-15 and 16-31), and five stay
    // pending. The oldest of three points read is therefore an empty slot.
    left[15] = -0.5f;  // first point
    right[20] = 0.25f; // second point, ends in the next block
    // The second point starts in this 25-sample block and ends in the next one, so its peak must
    // survive between calls.
    scope.process (left.data(), right.data(), 25);
    scope.process (left.data() + 25, right.data() + 25, 12);

    std::vector<float> points (3, 9.0f);
    scope.read (points.data(), 3);
    EXPECT_EQ (points[0], 0.0f);
    EXPECT_EQ (points[1], 0.5f);
    EXPECT_EQ (points[2], 0.25f);
    // Peaks stay per channel, while each point merges both channels.
    EXPECT_EQ (scope.takePeakLeft(), 0.5f);
    EXPECT_EQ (scope.takePeakRight(), 0.25f);
}

TEST (LevelScope, ReadsNeverWriteMoreThanTheRingAndSurviveWrapping)
{
    LevelScope scope;
    std::vector<float> fresh (600, 7.0f);
    scope.read (fresh.data(), 600);
    for (size_t i = 0; i < 512; ++i)
        ASSERT_EQ (fresh[i], 0.0f) << i;
    for (size_t i = 512; i < 600; ++i)
        ASSERT_EQ (fresh[i], 7.0f) << "an oversized read wrote past the ring's points at " << i;

    scope.prepare (0.0);
    std::vector<float> block (16);
    // A thousand points wrap the 512-point ring almost twice, so the newest three carry the values
    // 997 to 999.
    for (int point = 0; point < 1000; ++point)
    {
        std::fill (block.begin(), block.end(), static_cast<float> (point) / 1000.0f);
        scope.process (block.data(), block.data(), 16);
    }
    std::vector<float> newest (3);
    scope.read (newest.data(), 3);
    EXPECT_EQ (newest[0], 997.0f / 1000.0f);
    EXPECT_EQ (newest[1], 998.0f / 1000.0f);
    EXPECT_EQ (newest[2], 999.0f / 1000.0f);

    // A null destination or a zero count writes nothing.
    scope.read (nullptr, 4);
    scope.read (newest.data(), 0);
    EXPECT_EQ (newest[2], 999.0f / 1000.0f);
}
} // namespace kestrelix
