#pragma once

#include "common/rt/SpscFloatFifo.h"

#include <atomic>

namespace kestrelix
{
// Received talkback on its way from the thread that receives it to the audio
// thread, shared by the Sender and the Receiver. A burst starts playing only
// once a prebuffer (or one whole block) is queued, plays until the queue runs
// dry, and then waits for the next prebuffer. Storage is allocated once;
// `restart` empties the queue through a reset that the audio thread
// acknowledges, so nothing is freed or moved under a reader.
class TalkbackQueue
{
public:
    // Allocates room for `maxSamples`, the most any restart may ask for.
    explicit TalkbackQueue (int maxSamples);

    // Empties the queue and sets the prebuffer and the capacity in use (at
    // most the allocated room) for what follows. Any thread; takes effect once
    // the audio thread has acknowledged it.
    void restart (int prebufferSamples, int capacitySamples) noexcept;

    // Empties the queue, keeping the prebuffer and the capacity. Any thread.
    void restart() noexcept { restart (prebuffer.load (std::memory_order_relaxed), fifo.capacity()); }

    // Queues as many of `count` samples as fit; the rest are dropped. Returns
    // how many were queued. Receiving thread.
    int push (const float* samples, int count) noexcept;

    // Fills `destination` with `count` samples: queued talkback, zeros for the
    // rest. True when at least one queued sample was copied. Audio thread.
    bool read (float* destination, int count) noexcept;

    // Samples queued, as the audio thread sees them. Audio thread.
    int samplesReady() noexcept { return fifo.framesReady(); }

private:
    SpscFloatFifo fifo;
    const int maxSamples;
    std::atomic<int> prebuffer { 1920 };
    std::atomic<unsigned> restarts { 0 };
    unsigned restartsSeen = 0; // audio thread only
    bool playing = false;      // audio thread only
};
} // namespace kestrelix
