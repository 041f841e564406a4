#pragma once

namespace kestrelix
{
// The per-sample loops of the audio path, written with packed instructions so
// that they stay vectorised whatever the build's optimisation level. Audio
// thread; none of them allocates or locks. A destination must not overlap a
// source.

// The largest |sample| of `count` samples (0 for none). NaN samples are
// skipped; an infinity is reported as such.
float absolutePeak (const float* samples, int count) noexcept;

// destination[2i] = gain * left[i], destination[2i + 1] = gain * right[i] for
// i < count; `right` may equal `left` (mono sent on both sides).
void interleaveScaled (const float* left, const float* right, float gain, float* destination, int count) noexcept;
// destination[i] = source[i] for finite samples, 0 for NaN and infinities.
// May run in place (destination == source).
void copyFiniteOrZero (const float* source, float* destination, int count) noexcept;
} // namespace kestrelix
