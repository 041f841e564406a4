/*
 * These tests check three sample kernels against a plain per-sample expectation: absolutePeak,
 * interleaveScaled and copyFiniteOrZero. Each runs at every length in kLengths, and most also run
 * from several start offsets, so both the packed body and the scalar tail are exercised. Guard
 * values past the end catch writes beyond the count. Special floats check what each kernel does
 * with NaN, infinity, denormals and negative zero.
 */
#include "common/rt/SampleKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using kestrelix::absolutePeak;
using kestrelix::copyFiniteOrZero;
using kestrelix::interleaveScaled;

// Lengths around the packed widths, at aligned and unaligned starts: the
// vector body, the scalar tail and the hand-over between them.
const int kLengths[] = { 0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 127, 128, 131 };
// Offsets of up to three floats move the start of the data so that it is not always at the
// vector's own start.
const int kOffsets[] = { 0, 1, 2, 3 };

// The result holds count + 4 values of a sine times scale, with every third value negated. Each
// value therefore stays within plus or minus scale: with 0.5 it stays below the 0.9 peak that the
// first test injects.
std::vector<float> ramp (int count, float scale)
{
    std::vector<float> v (size_t (count) + 4);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = scale * std::sin (0.37f * float (i) + 0.1f) * (i % 3 == 0 ? -1.0f : 1.0f);
    return v;
}

TEST (SampleKernels, AbsolutePeakFindsTheLargestMagnitudeAnywhere)
{
    for (const int length : kLengths)
        for (const int offset : kOffsets)
            for (int at = 0; at < length; ++at)
            {
                auto v = ramp (length + offset, 0.5f);
                // The injected value alternates sign, so the test proves the kernel returns the
                // largest magnitude, not the largest signed value.
                v[size_t (offset + at)] = (at % 2 == 0) ? -0.9f : 0.9f;
                EXPECT_EQ (absolutePeak (v.data() + offset, length), 0.9f) << "length " << length << " offset " << offset << " at " << at;
            }
}

TEST (SampleKernels, AbsolutePeakSkipsNaNAndReportsInfinityAndNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const int length : kLengths)
    {
        if (length == 0)
            continue;
        for (int at = 0; at < length; ++at)
        {
            std::vector<float> v (size_t (length), 0.25f);
            v[size_t (at)] = nan;
            // A NaN is skipped rather than returned. When it is the only sample, nothing remains
            // and the peak is 0. Otherwise the other 0.25 samples give the peak.
            const float expected = length == 1 ? 0.0f : 0.25f;
            EXPECT_EQ (absolutePeak (v.data(), length), expected) << "NaN at " << at << " of " << length;
            v[size_t (at)] = -inf;
            // Negative infinity is reported as positive infinity, its magnitude.
            EXPECT_EQ (absolutePeak (v.data(), length), inf) << "-inf at " << at << " of " << length;
        }
    }
    // A null pointer with a zero count returns 0.
    EXPECT_EQ (absolutePeak (nullptr, 0), 0.0f);
}

TEST (SampleKernels, InterleaveScaledMatchesThePlainLoop)
{
    for (const int length : kLengths)
        for (const int offset : kOffsets)
            for (const bool mono : { false, true })
            {
                const auto left = ramp (length + offset, 1.0f);
                const auto right = ramp (length + offset, -0.75f);
                // In mono the same pointer is passed for both channels, so the kernel must accept
                // aliased inputs.
                const float* r = mono ? left.data() + offset : right.data() + offset;
                // One guard sample past the end must stay untouched.
                std::vector<float> out (size_t (2 * length + 2 * offset + 1), 42.0f);
                interleaveScaled (left.data() + offset, r, 0.25f, out.data() + offset, length);
                for (int i = 0; i < length; ++i)
                {
                    // Even slots hold left times the gain and odd slots hold right times the gain.
                    // Both sides compute one single-precision multiply, so exact equality is
                    // expected.
                    ASSERT_EQ (out[size_t (offset + 2 * i)], 0.25f * left[size_t (offset + i)]) << length << "/" << offset << "/" << i;
                    ASSERT_EQ (out[size_t (offset + 2 * i + 1)], 0.25f * r[i]) << length << "/" << offset << "/" << i;
                }
                EXPECT_EQ (out[size_t (offset + 2 * length)], 42.0f) << "wrote past the end, length " << length;
            }
}
TEST (SampleKernels, CopyFiniteOrZeroKeepsEveryFiniteValueAndZeroesTheRest)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float denormal = std::numeric_limits<float>::denorm_min();
    const float largest = std::numeric_limits<float>::max();
    struct Case
    {
        float in, out;
    };
    // Finite values pass through unchanged, including the largest float, the smallest denormal and
    // negative zero. Both NaN signs, a signalling NaN and both infinities become positive zero.
    const Case cases[] = { { 0.5f, 0.5f }, { -0.5f, -0.5f }, { largest, largest }, { -largest, -largest }, { denormal, denormal }, { -0.0f, -0.0f }, { nan, 0.0f }, { -nan, 0.0f }, { std::numeric_limits<float>::signaling_NaN(), 0.0f }, { inf, 0.0f }, { -inf, 0.0f } };
    // Every case at every position of blocks around the packed width, into
    // another buffer and in place.
    for (const bool inPlace : { false, true })
        for (const int length : kLengths)
            for (const auto& c : cases)
                for (int at = 0; at < length; ++at)
                {
                    auto in = ramp (length, 0.75f);
                    in[size_t (at)] = c.in;
                    std::vector<float> out (size_t (length) + 1, 42.0f);
                    if (inPlace)
                        std::copy (in.begin(), in.begin() + length, out.begin());
                    copyFiniteOrZero (inPlace ? out.data() : in.data(), out.data(), length);
                    for (int i = 0; i < length; ++i)
                    {
                        const float expected = i == at ? c.out : in[size_t (i)];
                        // The sign bit is compared first because -0.0 == 0.0 compares true. Only
                        // signbit shows that -0.0 is kept and that a NaN becomes +0.0 rather than
                        // -0.0.
                        ASSERT_EQ (std::signbit (out[size_t (i)]), std::signbit (expected)) << c.in << " at " << at << " of " << length << (inPlace ? " in place" : "");
                        ASSERT_EQ (out[size_t (i)], expected) << c.in << " at " << at << " of " << length << (inPlace ? " in place" : "");
                    }
                    // The element after length must keep its 42.0 guard in both modes.
                    ASSERT_EQ (out[size_t (length)], 42.0f) << "wrote past the end, length " << length;
                }
}
} // namespace
