/*
 * Implements the generation handshake and ring copies of the single-producer, single-consumer
 * FIFO. requestReset bumps the generation packed with the capacity. The consumer's next
 * framesReady or read adopts it and acknowledges in consumerAdopted, and only then does the
 * producer's next write or freeSpace adopt it. Positions are monotonic counts reduced modulo the
 * adopted capacity when copying.
 */
#include "SpscFloatFifo.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kestrelix
{
bool SpscFloatFifo::allocate (int maxFrames, int channels)
{
    if (maxFrames <= 0 || channels <= 0)
        return false;

    storage = std::make_unique<float[]> (size_t (maxFrames) * size_t (channels));
    std::fill_n (storage.get(), size_t (maxFrames) * size_t (channels), 0.0f);
    maxCapacity = maxFrames;
    channelCount = channels;

    // Generation 0 already spans the whole allocation, and both adopted counters start at 0, so
    // both sides are ready without any reset.
    const auto initial = pack (0, maxFrames);
    requested.store (initial);
    consumerAdopted.store (0);
    producerAdopted.store (0);
    writePosition.store (0);
    readPosition.store (0);
    producerState = initial;
    producerSeenRead = 0;
    consumerState = initial;
    return true;
}

void SpscFloatFifo::requestReset (int capacityFrames) noexcept
{
    // The compare-exchange loop keeps concurrent requests from sharing one generation number; the
    // bound is at least 1 even before allocation.
    const auto frames = std::clamp (capacityFrames, 1, std::max (1, maxCapacity));
    auto current = requested.load (std::memory_order_relaxed);
    while (! requested.compare_exchange_weak (current, pack (generationOf (current) + 1, frames),
                                              std::memory_order_release, std::memory_order_relaxed))
    {
    }
}

bool SpscFloatFifo::consumerReady() noexcept
{
    if (storage == nullptr)
        return false;

    const auto wanted = requested.load (std::memory_order_acquire);
    if (generationOf (wanted) != generationOf (consumerState))
    {
        // Empty our side first; the producer restarts only after this acknowledgement.
        readPosition.store (0, std::memory_order_relaxed);
        consumerState = wanted;
        consumerAdopted.store (generationOf (wanted), std::memory_order_release);
    }
    // Until the producer has zeroed writePosition and confirmed this generation, nothing is
    // reported, since writePosition may still count old frames.
    return producerAdopted.load (std::memory_order_acquire) == generationOf (consumerState);
}

bool SpscFloatFifo::producerReady() noexcept
{
    if (storage == nullptr)
        return false;

    const auto wanted = requested.load (std::memory_order_acquire);
    if (generationOf (wanted) != generationOf (producerState))
    {
        // The producer waits for the acknowledgement so it never restarts at position 0 while the
        // consumer still reads an old position; until then writes are dropped.
        if (consumerAdopted.load (std::memory_order_acquire) != generationOf (wanted))
            return false;

        writePosition.store (0, std::memory_order_relaxed);
        producerSeenRead = 0;
        producerState = wanted;
        producerAdopted.store (generationOf (wanted), std::memory_order_release);
    }
    return true;
}

void SpscFloatFifo::copyIn (uint64_t position, const float* source, int frames) noexcept
{
    const auto cap = uint64_t (capacityOf (producerState));
    // Example: capacity 4096, position 8190, 10 frames gives start 4094, so 2 frames go at the end
    // and 8 at the start of storage.
    const auto start = int (position % cap);
    const auto first = std::min (frames, int (cap) - start);
    const auto width = size_t (channelCount);
    std::memcpy (storage.get() + size_t (start) * width, source, size_t (first) * width * sizeof (float));
    if (first < frames)
        std::memcpy (storage.get(), source + size_t (first) * width, size_t (frames - first) * width * sizeof (float));
}

void SpscFloatFifo::copyOut (uint64_t position, float* destination, int frames) noexcept
{
    const auto cap = uint64_t (capacityOf (consumerState));
    const auto start = int (position % cap);
    const auto first = std::min (frames, int (cap) - start);
    const auto width = size_t (channelCount);
    std::memcpy (destination, storage.get() + size_t (start) * width, size_t (first) * width * sizeof (float));
    if (first < frames)
        std::memcpy (destination + size_t (first) * width, storage.get(), size_t (frames - first) * width * sizeof (float));
}

int SpscFloatFifo::freeSpace() noexcept
{
    // Asking for the largest int makes the cached room look short, so the read position is loaded
    // fresh.
    return roomFor (std::numeric_limits<int>::max());
}

int SpscFloatFifo::roomFor (int frames) noexcept
{
    if (! producerReady())
        return 0;

    const auto cap = uint64_t (capacityOf (producerState));
    const auto written = writePosition.load (std::memory_order_relaxed);
    // A consumer that has just adopted a newer generation reads as empty
    // while we still write the old one: treat anything odd as full.
    const auto room = [&]
    {
        // Example: capacity 4096, written 5000, seen read 1000 gives used 4000 and room 96.
        const auto used = written - producerSeenRead;
        return used > cap ? uint64_t (0) : cap - used;
    };
    if (room() < uint64_t (frames))
        producerSeenRead = readPosition.load (std::memory_order_acquire);
    return int (room());
}

int SpscFloatFifo::framesReady() noexcept
{
    if (! consumerReady())
        return 0;

    const auto cap = uint64_t (capacityOf (consumerState));
    const auto waiting = writePosition.load (std::memory_order_acquire) - readPosition.load (std::memory_order_relaxed);
    // The count is capped at the capacity, so the returned int never exceeds it.
    return int (std::min (waiting, cap));
}

int SpscFloatFifo::write (const float* source, int frames) noexcept
{
    if (source == nullptr || frames <= 0)
        return 0;

    // roomFor also adopts a pending reset and returns 0 until the consumer has acknowledged it.
    const auto count = std::min (frames, roomFor (frames));
    if (count <= 0)
        return 0;

    const auto position = writePosition.load (std::memory_order_relaxed);
    copyIn (position, source, count);
    // This release store publishes the copied frames to the consumer's acquire load of
    // writePosition.
    writePosition.store (position + uint64_t (count), std::memory_order_release);
    return count;
}

int SpscFloatFifo::read (float* destination, int frames) noexcept
{
    if (destination == nullptr || frames <= 0)
        return 0;

    const auto count = std::min (frames, framesReady());
    if (count <= 0)
        return 0;

    const auto position = readPosition.load (std::memory_order_relaxed);
    copyOut (position, destination, count);
    // Releasing the read position tells the producer these slots are copied out and may be
    // overwritten.
    readPosition.store (position + uint64_t (count), std::memory_order_release);
    return count;
}
} // namespace kestrelix
