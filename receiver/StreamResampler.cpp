/*
 * Resamples the jitter buffer's interleaved stereo frames into separate channel outputs. `render`
 * works in chunks of at most kChunk output samples. Before each chunk, `fill` tops up the pending
 * arrays with deinterleaved frames, and after it the unused input is shifted to the front, so
 * pendingCount always counts the samples that are still unread.
 */
#include "StreamResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrelix
{
StreamResampler::StreamResampler()
    : pendingLeft (new float[kPendingCapacity]()),
      pendingRight (new float[kPendingCapacity]())
{
    reset();
}

void StreamResampler::reset() noexcept
{
    pendingCount = 0;
    interpolatorLeft.reset();
    interpolatorRight.reset();
}

void StreamResampler::fill (JitterBuffer& jitter, int need) noexcept
{
    // Reads of 65..256 frames: small enough for the stack scratch, large
    // enough not to take the buffer's lock for every few samples.
    while (pendingCount < need)
    {
        // One read may overshoot `need` by up to 64 frames; the extra frames stay pending for the
        // next chunk.
        const int k = std::min (need - pendingCount, 192) + 64;
        jitter.read (readScratch, k);
        for (int i = 0; i < k; ++i)
        {
            pendingLeft[pendingCount + i] = readScratch[2 * i];
            pendingRight[pendingCount + i] = readScratch[2 * i + 1];
        }
        pendingCount += k;
    }
}

void StreamResampler::render (JitterBuffer& jitter, double ratio, float* left, float* right, int count) noexcept
{
    // A non-finite ratio falls back to straight playback before it is clamped.
    if (! std::isfinite (ratio))
        ratio = 1.0;
    ratio = juce::jlimit (kMinRatio, kMaxRatio, ratio);

    for (int done = 0; done < count;)
    {
        const int n = std::min (kChunk, count - done);
        // For example, 512 output samples at 48000/44100 ≈ 1.088 need ceil(557.3) + 8 = 566 input
        // samples; the 8 spare samples cover the interpolator's look-ahead.
        const int need = static_cast<int> (std::ceil (n * ratio)) + 8;
        fill (jitter, need);

        // The count returned by the left interpolator also drives the shift of the right channel,
        // so both channels advance together. The right samples are still read and shifted when
        // `right` is null.
        const int used = interpolatorLeft.process (ratio, pendingLeft.get(), left + done, n, pendingCount, 0);
        if (right != nullptr)
            interpolatorRight.process (ratio, pendingRight.get(), right + done, n, pendingCount, 0);

        // Clamped to 0..pendingCount, so the memmove below never reads outside the pending arrays.
        const int consumed = std::min (std::max (used, 0), pendingCount);
        const int rest = pendingCount - consumed;
        std::memmove (pendingLeft.get(), pendingLeft.get() + consumed, static_cast<size_t> (rest) * sizeof (float));
        std::memmove (pendingRight.get(), pendingRight.get() + consumed, static_cast<size_t> (rest) * sizeof (float));
        pendingCount = rest;
        done += n;
    }
}
} // namespace kestrelix
