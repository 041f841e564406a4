#pragma once

#include "SpscFloatFifo.h"

namespace kestrelix
{
// Interleaved stereo frames from the Sender's audio thread (the only writer)
// to its network thread (the only reader), about one second long. Storage for
// the largest supported rate is allocated once, at construction; a re-prepare
// only resizes the logical capacity through the FIFO's reset handshake.
class AudioRingBuffer
{
public:
    static constexpr int numChannels = 2;

    AudioRingBuffer();

    // Frames held at a rate: max(4096, rate truncated), at most one second
    // of the largest supported rate.
    static int capacityForRate (double sampleRate) noexcept;

    // Empties the ring and sets its capacity for the rate; the two threads
    // take it up at their next call. Message thread (prepareToPlay).
    void prepare (double sampleRate) noexcept;

    // Audio thread: writes up to `frames` interleaved stereo frames; frames
    // that do not fit are dropped. Returns the number written.
    int write (const float* interleaved, int frames) noexcept { return fifo.write (interleaved, frames); }

    // Network thread: frames waiting, and reading up to `frames` of them.
    int framesReady() noexcept { return fifo.framesReady(); }
    int read (float* interleaved, int frames) noexcept { return fifo.read (interleaved, frames); }

    // Capacity of the latest prepare, in frames. Any thread.
    int capacity() const noexcept { return fifo.capacity(); }

private:
    SpscFloatFifo fifo;
};
} // namespace kestrelix
