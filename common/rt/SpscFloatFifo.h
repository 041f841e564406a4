#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace kestrelix
{
// A lock-free single-producer, single-consumer FIFO of float frames (one frame
// = `channels` interleaved floats). Storage is allocated once, before either
// side runs, for the largest capacity it will ever need; afterwards nothing is
// freed or reallocated while the two threads use it.
//
// Changing the capacity or emptying the FIFO while both sides may be running
// goes through a handshake: `requestReset` publishes a new generation, the
// consumer adopts it first (empties its side and acknowledges), then the
// producer adopts it (restarts writing at the new capacity). Until both sides
// have adopted it the producer drops what it writes and the consumer reads
// nothing, so neither ever sees an index of the other generation.
class SpscFloatFifo
{
public:
    SpscFloatFifo() = default;
    ~SpscFloatFifo() = default;

    SpscFloatFifo (const SpscFloatFifo&) = delete;
    SpscFloatFifo& operator= (const SpscFloatFifo&) = delete;

    // Allocates room for `maxFrames` frames of `channels` floats and makes the
    // whole of it the capacity. Only while neither side runs (set-up); false
    // for non-positive sizes. Message thread.
    bool allocate (int maxFrames, int channels);

    // Asks both sides to empty the FIFO and continue with `capacityFrames`
    // (clamped to 1..maxFrames). Never blocks; any thread other than the two
    // sides, or either side itself.
    void requestReset (int capacityFrames) noexcept;

    // Producer: writes up to `frames` frames from `source`; returns how many
    // fitted (the rest is dropped). Never blocks or allocates.
    int write (const float* source, int frames) noexcept;

    // Consumer: reads up to `frames` frames into `destination`; returns how
    // many were read. Never blocks or allocates.
    int read (float* destination, int frames) noexcept;

    // Consumer: frames waiting to be read (0 while a reset is pending).
    int framesReady() noexcept;

    // Producer: frames that would fit now (0 while a reset is pending).
    int freeSpace() noexcept;

    int maxFrames() const noexcept { return maxCapacity; }
    int numChannels() const noexcept { return channelCount; }
    // The capacity of the newest requested generation. Any thread.
    int capacity() const noexcept { return capacityOf (requested.load (std::memory_order_acquire)); }
    bool isAllocated() const noexcept { return storage != nullptr; }

private:
    // Generation (high 32 bits) and capacity (low 32 bits) travel together so
    // a side can never pair one generation with another's capacity.
    static uint32_t generationOf (uint64_t state) noexcept { return uint32_t (state >> 32); }
    static int capacityOf (uint64_t state) noexcept { return int (uint32_t (state)); }
    static uint64_t pack (uint32_t generation, int frames) noexcept
    {
        return (uint64_t (generation) << 32) | uint32_t (frames);
    }

    bool producerReady() noexcept;
    // Producer: room for up to `frames` frames, from the cached read position
    // while that shows enough room, otherwise from a fresh load of it.
    int roomFor (int frames) noexcept;
    bool consumerReady() noexcept;
    void copyIn (uint64_t position, const float* source, int frames) noexcept;
    void copyOut (uint64_t position, float* destination, int frames) noexcept;

    std::unique_ptr<float[]> storage;
    int maxCapacity = 0;
    int channelCount = 0;

    std::atomic<uint64_t> requested { 0 };       // newest generation + capacity
    std::atomic<uint32_t> consumerAdopted { 0 }; // acknowledged by the consumer
    std::atomic<uint32_t> producerAdopted { 0 }; // taken up by the producer

    // Monotonic frame positions; 64 bits never wrap in practice.
    alignas (64) std::atomic<uint64_t> writePosition { 0 };
    uint64_t producerState = 0; // the producer's adopted generation + capacity
    // The consumer's read position as the producer last loaded it: it only
    // grows within a generation, so room computed from it is never too much,
    // and the producer need not touch the consumer's cache line every write.
    uint64_t producerSeenRead = 0;
    alignas (64) std::atomic<uint64_t> readPosition { 0 };
    uint64_t consumerState = 0;

    static_assert (std::atomic<uint64_t>::is_always_lock_free, "the FIFO needs lock-free 64-bit atomics");
};
} // namespace kestrelix
