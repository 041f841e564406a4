#pragma once

#include "common/rt/SpscFloatFifo.h"

#include <atomic>

namespace kestrelix
{
// Received talkback on its way from the packet handler to the audio thread.
// A burst starts playing only once a prebuffer (or one whole block) is
// queued, plays until the queue runs dry, and then waits for the next
// prebuffer. Storage is allocated once; `restart` empties the queue through a
// reset that the audio thread acknowledges, so nothing is freed or moved
// under a reader.
class TalkbackInQueue
{
public:
    // Holds at most this many samples.
    static constexpr int kCapacity = 95999;

    TalkbackInQueue();

    // Empties the queue and sets the prebuffer for the next session. Any
    // thread; takes effect once the audio thread has acknowledged it.
    void restart (int prebufferSamples) noexcept;

    // Queues as many of `count` samples as fit; the rest are dropped. Packet
    // handler thread.
    int push (const float* samples, int count) noexcept;

    // Fills `destination` with `count` samples: queued talkback, zeros for the
    // rest. True when at least one queued sample was copied. Audio thread.
    bool read (float* destination, int count) noexcept;

    // Samples queued, as the audio thread sees them. Audio thread.
    int samplesReady() noexcept { return fifo.framesReady(); }

private:
    SpscFloatFifo fifo;
    std::atomic<int> prebuffer { 1920 };
    std::atomic<unsigned> restarts { 0 };
    unsigned restartsSeen = 0; // audio thread only
    bool playing = false;      // audio thread only
};
} // namespace kestrelix
