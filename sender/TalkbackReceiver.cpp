/*
 * Converts talkback voice pushed on the network thread to the host rate and queues it for the
 * audio thread, which reads it. prepare sets the rate, the prime threshold and the queue sizes,
 * then raises producerReset and ready. The producer's interpolation state (readPosition,
 * lastSample) is touched only in pushVoice, which clears it when it takes the reset flag.
 * lastPushMs feeds active().
 */
#include "TalkbackReceiver.h"

#include "common/rt/SampleRates.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace kestrelix
{
namespace
{
    constexpr int kMinimumCapacity = 4096;
    constexpr double kPrimeSeconds = 0.04;
} // namespace

TalkbackReceiver::TalkbackReceiver (MillisecondClock clockToUse)
    : clock (std::move (clockToUse)), queue (int (kLargestSupportedRate))
{
}

uint32_t TalkbackReceiver::nowMs() const noexcept
{
    // Without an injected clock, the JUCE millisecond counter is used.
    return clock ? clock() : juce::Time::getMillisecondCounter();
}

void TalkbackReceiver::prepare (double sampleRate) noexcept
{
    // For example, 96000 gives a threshold of 3840 samples and a capacity of 96000; 0 or NaN gives
    // 48000, 1920 and 48000. Rates above the largest supported rate are capped.
    const auto hostRate = (sampleRate > 0.0 && std::isfinite (sampleRate))
                              ? std::min (sampleRate, kLargestSupportedRate)
                              : 48000.0;
    rate.store (hostRate);
    primeThreshold.store (int (hostRate * kPrimeSeconds));
    queue.restart (primeThreshold.load(), std::max (kMinimumCapacity, int (hostRate)));
    // This release store pairs with the acq_rel exchange in pushVoice.
    producerReset.store (true, std::memory_order_release);
    ready.store (true, std::memory_order_release);
}

void TalkbackReceiver::reset() noexcept
{
    queue.restart();
    producerReset.store (true, std::memory_order_release);
}

void TalkbackReceiver::pushVoice (const float* samples, int count, double sourceRate)
{
    if (samples == nullptr || count < 1 || ! ready.load (std::memory_order_acquire))
        return;
    // Rates outside the supported range would make the interpolation loop
    // run for a very long time (or never advance); 0 means "same as ours".
    if (sourceRate != 0.0 && ! isSupportedRate (sourceRate))
        return;

    // The exchange reads and clears the flag in one step, so a reset raised meanwhile is not lost.
    if (producerReset.exchange (false, std::memory_order_acq_rel))
    {
        readPosition = 0.0;
        lastSample = 0.0f;
    }

    // At least 1 because 0 means "never pushed"; a counter that wraps to 0 would otherwise read as
    // silence.
    lastPushMs.store (std::max<uint32_t> (1, nowMs()), std::memory_order_release);

    const auto hostRate = rate.load();
    // Rates within 1 Hz of the host rate count as equal and skip interpolation.
    if (sourceRate <= 0.0 || std::abs (sourceRate - hostRate) < 1.0)
    {
        queue.push (samples, count);
        return;
    }

    // For example, 24000 into 48000 gives step 0.5: two output samples per input sample.
    const auto step = sourceRate / hostRate;
    auto p = readPosition;
    int filled = 0;
    // Stops while samples[i + 1] is still inside this block; i is -1 when p < 0, and lastSample
    // then stands in for a.
    while (std::floor (p) + 1.0 < double (count))
    {
        const auto i = int (std::floor (p));
        const auto a = i < 0 ? lastSample : samples[i];
        const auto b = samples[i + 1];
        chunk[size_t (filled++)] = a + float (p - double (i)) * (b - a);
        if (filled == chunkSamples)
        {
            queue.push (chunk.data(), filled);
            filled = 0;
        }
        p += step;
    }
    if (filled > 0)
        queue.push (chunk.data(), filled);

    // Kept within one step of the next chunk's start whatever the rates did.
    readPosition = std::clamp (p - double (count), -1.0, step);
    lastSample = samples[count - 1];
}

bool TalkbackReceiver::read (float* destination, int count) noexcept
{
    return queue.read (destination, count);
}

bool TalkbackReceiver::active() const noexcept
{
    const auto last = lastPushMs.load (std::memory_order_acquire);
    // Unsigned subtraction keeps the age right across counter wraparound.
    return last != 0 && uint32_t (nowMs() - last) < activeForMs;
}
} // namespace kestrelix
