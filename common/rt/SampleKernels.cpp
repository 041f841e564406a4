#include "SampleKernels.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrelix
{
float absolutePeak (const float* samples, int count) noexcept
{
    float result = 0.0f;
    int i = 0;
#if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
    // maxps returns its second operand when either is NaN: with the running
    // maximum second, a NaN sample leaves it as it was.
    for (; i + 8 <= count; i += 8)
    {
        a = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (samples + i), magnitude), a);
        b = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (samples + i + 4), magnitude), b);
    }
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, _mm_max_ps (a, b));
    for (float lane : lanes)
        result = std::max (result, lane);
#endif
    for (; i < count; ++i)
        result = std::max (result, std::fabs (samples[i])); // NaN compares false: skipped
    return result;
}

void interleaveScaled (const float* left, const float* right, float gain, float* destination, int count) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 g = _mm_set1_ps (gain);
    for (; i + 4 <= count; i += 4)
    {
        const __m128 l = _mm_mul_ps (_mm_loadu_ps (left + i), g);
        const __m128 r = _mm_mul_ps (_mm_loadu_ps (right + i), g);
        _mm_storeu_ps (destination + 2 * i, _mm_unpacklo_ps (l, r));
        _mm_storeu_ps (destination + 2 * i + 4, _mm_unpackhi_ps (l, r));
    }
#endif
    for (; i < count; ++i)
    {
        destination[2 * i] = gain * left[i];
        destination[2 * i + 1] = gain * right[i];
    }
}
void copyFiniteOrZero (const float* source, float* destination, int count) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    // A sample is NaN or infinite exactly when all its exponent bits are set.
    const __m128i exponent = _mm_set1_epi32 (0x7f800000);
    for (; i + 4 <= count; i += 4)
    {
        const __m128 x = _mm_loadu_ps (source + i);
        const __m128i nonFinite = _mm_cmpeq_epi32 (_mm_and_si128 (_mm_castps_si128 (x), exponent), exponent);
        _mm_storeu_ps (destination + i, _mm_andnot_ps (_mm_castsi128_ps (nonFinite), x));
    }
#endif
    for (; i < count; ++i)
        destination[i] = std::isfinite (source[i]) ? source[i] : 0.0f;
}
} // namespace kestrelix
