/*
 * Wraps a one-channel FIFO with prebuffering. restart sets the prebuffer, requests a FIFO reset
 * and bumps a counter; that counter tells the audio thread's read to stop playing and wait for a
 * fresh prebuffer.
 */
#include "TalkbackQueue.h"

#include <algorithm>
#include <cstring>

namespace kestrelix
{
TalkbackQueue::TalkbackQueue (int maxSamplesToHold) : maxSamples (std::max (1, maxSamplesToHold))
{
    fifo.allocate (maxSamples, 1);
}

void TalkbackQueue::restart (int prebufferSamples, int capacitySamples) noexcept
{
    prebuffer.store (std::max (1, prebufferSamples), std::memory_order_relaxed);
    fifo.requestReset (std::clamp (capacitySamples, 1, maxSamples));
    restarts.fetch_add (1, std::memory_order_release);
}

int TalkbackQueue::push (const float* samples, int count) noexcept
{
    return fifo.write (samples, count);
}

bool TalkbackQueue::read (float* destination, int count) noexcept
{
    if (destination == nullptr || count <= 0)
        return false;

    // Zeroing first leaves silence after any partial copy and on every early return.
    std::memset (destination, 0, static_cast<size_t> (count) * sizeof (float));

    const auto restartCount = restarts.load (std::memory_order_acquire);
    if (restartCount != restartsSeen)
    {
        restartsSeen = restartCount;
        playing = false;
    }

    const int ready = fifo.framesReady();

    if (! playing)
    {
        // Example: with a prebuffer of 1920 and a block of 512, playback starts only with 1920
        // queued; with a prebuffer of 256 it still waits for 512.
        if (ready < std::max (count, prebuffer.load (std::memory_order_relaxed)))
            return false;
        playing = true;
    }
    else if (ready == 0)
    {
        playing = false;
        return false;
    }

    const int copied = fifo.read (destination, std::min (ready, count));

    // Running dry ends the burst, so the next one waits for a full prebuffer again.
    if (fifo.framesReady() == 0)
        playing = false;

    return copied > 0;
}
} // namespace kestrelix
