#include "common/rt/DuckingGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kestrelix
{
namespace
{
    // Steps towards `target` until the gain rests there; the steps taken, or
    // -1 when it has not settled after `limit` steps.
    long settle (DuckingGain& gain, double target, long limit)
    {
        for (long steps = 0; steps < limit; ++steps)
        {
            if (gain.restsAt (target))
                return steps;
            gain.next (target);
        }
        return gain.restsAt (target) ? limit : -1;
    }
} // namespace

// Each direction follows its own time constant at every rate, approaches
// without overshooting, and lands exactly on its target at the step the
// snap distance predicts; from then on it stays there.
TEST (DuckingGain, TimeConstantsAndExactLandingAtEachRate)
{
    struct Row
    {
        double rate;
        double coefficientRate; // the rate the coefficients must follow
        bool falling;
    };
    const Row rows[] = {
        { 44100.0, 44100.0, true },
        { 44100.0, 44100.0, false },
        { 48000.0, 48000.0, true },
        { 48000.0, 48000.0, false },
        { 96000.0, 96000.0, true },
        { 96000.0, 96000.0, false },
        { 0.0, 48000.0, true }, // no rate yet
        { -1.0, 48000.0, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::to_string (row.rate) + (row.falling ? " falling" : " rising"));
        DuckingGain gain;
        gain.prepare (row.rate);
        ASSERT_TRUE (gain.restsAt (1.0));
        const double from = row.falling ? 1.0 : DuckingGain::duckedLevel;
        const double target = row.falling ? DuckingGain::duckedLevel : 1.0;
        if (! row.falling)
        {
            ASSERT_GE (settle (gain, from, 1000000), 0);
        }

        const double tau = (row.falling ? DuckingGain::fallSeconds : DuckingGain::riseSeconds) * row.coefficientRate;
        const auto oneTau = static_cast<long> (std::lround (tau));
        double previous = from;
        for (long i = 0; i < oneTau; ++i)
        {
            gain.next (target);
            const double now = gain.current();
            ASSERT_TRUE (row.falling ? (now < previous && now > target) : (now > previous && now < target)) << i;
            previous = now;
        }
        EXPECT_NEAR (gain.current(), target + (from - target) * std::exp (-1.0), 1.0e-4);

        // |from - target| * exp (-n / tau) falls below the snap distance.
        const double landing = tau * std::log (std::abs (from - target) / DuckingGain::snapDistance);
        const long more = settle (gain, target, 10000000);
        ASSERT_GE (more, 0);
        EXPECT_NEAR (static_cast<double> (oneTau + more), landing, 2.0);
        EXPECT_EQ (gain.current(), target);

        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (gain.next (target), static_cast<float> (target)) << i;
        EXPECT_TRUE (gain.restsAt (target));
    }
}

// Towards silence the distance would otherwise decay into denormals (about
// a million steps at 48 kHz); the snap ends it at an exact zero.
TEST (DuckingGain, NeverDecaysIntoDenormals)
{
    DuckingGain gain;
    gain.prepare (48000.0);
    for (long i = 0; i < 1200000; ++i)
    {
        const float sample = gain.next (0.0);
        ASSERT_NE (std::fpclassify (sample), FP_SUBNORMAL) << i;
        ASSERT_NE (std::fpclassify (gain.current()), FP_SUBNORMAL) << i;
    }
    EXPECT_TRUE (gain.restsAt (0.0));
    EXPECT_EQ (gain.current(), 0.0);
}

// In place on one or two channels: at rest on unity nothing changes, at rest
// elsewhere every sample is scaled by the target, and while moving each
// sample gets the gain of its own step.
TEST (DuckingGain, AppliesItsStepsToEverySampleInPlace)
{
    struct Row
    {
        const char* name;
        bool startDucked; // at rest on the ducked level before the block
        double target;
        bool stereo;
    };
    const Row rows[] = {
        { "unity at rest", false, 1.0, true },
        { "ducked at rest", true, DuckingGain::duckedLevel, true },
        { "ducked at rest, mono", true, DuckingGain::duckedLevel, false },
        { "falling", false, DuckingGain::duckedLevel, true },
        { "rising, mono", true, 1.0, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        DuckingGain gain, reference;
        gain.prepare (44100.0);
        reference.prepare (44100.0);
        if (row.startDucked)
        {
            ASSERT_GE (settle (gain, DuckingGain::duckedLevel, 1000000), 0);
            ASSERT_GE (settle (reference, DuckingGain::duckedLevel, 1000000), 0);
        }

        constexpr int count = 300;
        std::vector<float> left (count), right (count), rightBefore;
        for (int i = 0; i < count; ++i)
        {
            left[size_t (i)] = 0.5f + 0.001f * float (i);
            right[size_t (i)] = -0.3f - 0.002f * float (i);
        }
        const auto leftBefore = left;
        rightBefore = right;

        gain.apply (left.data(), row.stereo ? right.data() : nullptr, count, row.target);

        for (int i = 0; i < count; ++i)
        {
            const float step = reference.next (row.target);
            ASSERT_EQ (left[size_t (i)], step * leftBefore[size_t (i)]) << i;
            ASSERT_EQ (right[size_t (i)], row.stereo ? step * rightBefore[size_t (i)] : rightBefore[size_t (i)]) << i;
        }
        EXPECT_EQ (gain.current(), reference.current());
    }
}

TEST (DuckingGain, ResetAndPrepareReturnToUnity)
{
    DuckingGain gain;
    gain.prepare (48000.0);
    for (int i = 0; i < 3000; ++i)
        gain.next (DuckingGain::duckedLevel);
    ASSERT_LT (gain.current(), 0.5);

    gain.reset();
    EXPECT_TRUE (gain.restsAt (1.0));
    EXPECT_EQ (gain.next (1.0), 1.0f);

    for (int i = 0; i < 3000; ++i)
        gain.next (DuckingGain::duckedLevel);
    gain.prepare (96000.0);
    EXPECT_TRUE (gain.restsAt (1.0));
    // Prepared anew, not only reset: the first step follows the new rate.
    gain.next (DuckingGain::duckedLevel);
    EXPECT_NEAR (1.0 - gain.current(), 0.75 * (1.0 - std::exp (-1.0 / (0.03 * 96000.0))), 1.0e-12);
}
} // namespace kestrelix
