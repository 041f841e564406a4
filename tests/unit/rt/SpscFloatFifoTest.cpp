#include "common/rt/SpscFloatFifo.h"
#include "common/rt/AudioRingBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <thread>
#include <vector>

namespace kestrelix
{
namespace
{
    std::vector<float> ramp (int count, float start)
    {
        std::vector<float> values (static_cast<size_t> (count));
        std::iota (values.begin(), values.end(), start);
        return values;
    }
} // namespace

TEST (SpscFloatFifo, UnallocatedFifoMovesNothing)
{
    SpscFloatFifo fifo;
    float sample = 1.0f;
    EXPECT_EQ (fifo.write (&sample, 1), 0);
    EXPECT_EQ (fifo.read (&sample, 1), 0);
    EXPECT_EQ (fifo.framesReady(), 0);
    EXPECT_FALSE (fifo.allocate (0, 1));
    EXPECT_FALSE (fifo.allocate (16, 0));
}

// Frames keep their order and their channels across the wrap-around, a full
// FIFO drops what does not fit, and a read takes only what is there.
TEST (SpscFloatFifo, KeepsFramesInOrderAcrossWrapAndDropsOverflow)
{
    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        SpscFloatFifo fifo;
        ASSERT_TRUE (fifo.allocate (10, channels));

        float next = 0.0f, expected = 0.0f;
        std::vector<float> out (size_t (10 * channels));
        for (int round = 0; round < 7; ++round)
        {
            const auto in = ramp (7 * channels, next);
            ASSERT_EQ (fifo.write (in.data(), 7), 7);
            next += float (7 * channels);
            ASSERT_EQ (fifo.framesReady(), 7);
            ASSERT_EQ (fifo.read (out.data(), 10), 7);
            for (int i = 0; i < 7 * channels; ++i)
                ASSERT_EQ (out[size_t (i)], expected++);
        }

        const auto big = ramp (15 * channels, 0.0f);
        EXPECT_EQ (fifo.write (big.data(), 15), 10);
        EXPECT_EQ (fifo.freeSpace(), 0);
        EXPECT_EQ (fifo.write (big.data(), 1), 0);
        ASSERT_EQ (fifo.read (out.data(), 10), 10);
        EXPECT_EQ (out.back(), float (10 * channels - 1)); // the first ten frames, not the newest
    }
}

// A reset does not take effect until both sides have taken it up: the
// producer drops writes until the consumer acknowledged, the consumer reads
// nothing until the producer restarted, and nothing written before the reset
// is ever read after it.
TEST (SpscFloatFifo, ResetHandshakeNeverMixesGenerations)
{
    SpscFloatFifo fifo;
    ASSERT_TRUE (fifo.allocate (64, 1));
    const auto old = ramp (20, 100.0f);
    ASSERT_EQ (fifo.write (old.data(), 20), 20);

    fifo.requestReset (16);
    EXPECT_EQ (fifo.capacity(), 16);
    EXPECT_EQ (fifo.write (old.data(), 5), 0) << "the producer must wait for the consumer's acknowledgement";

    EXPECT_EQ (fifo.framesReady(), 0) << "the consumer empties its side and waits for the producer";
    const auto fresh = ramp (40, 1.0f);
    EXPECT_EQ (fifo.write (fresh.data(), 40), 16) << "the new capacity applies";

    std::vector<float> out (64);
    ASSERT_EQ (fifo.read (out.data(), 64), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (out[size_t (i)], float (i + 1));

    fifo.requestReset (1000000);
    EXPECT_EQ (fifo.capacity(), 64) << "capacity never exceeds the allocation";
    fifo.requestReset (-5);
    EXPECT_EQ (fifo.capacity(), 1);
}

// Two threads stream a counter while a third resets the FIFO again and
// again with alternating capacities. Whatever the consumer reads must be the
// producer's values in increasing order, never stale or foreign data.
TEST (SpscFloatFifo, ConcurrentStreamingWithRepeatedResetsStaysOrdered)
{
    SpscFloatFifo fifo;
    ASSERT_TRUE (fifo.allocate (4096, 2));
    std::atomic<bool> done { false };
    std::atomic<long> framesRead { 0 };

    std::thread producer ([&]
                          {
        std::vector<float> block (256);
        float counter = 0.0f;
        // Floats count exactly up to 2^24; stop before that rather than wrap.
        for (int turn = 0; ! done.load() && counter < 16.0e6f; ++turn)
        {
            // Every other turn writes without asking first, as the audio
            // thread does, so the producer's remembered read position is what
            // decides the room.
            const bool blind = turn % 2 == 1;
            const int frames = blind ? 128 : std::min (fifo.freeSpace(), 128);
            for (int i = 0; i < frames; ++i)
            {
                block[size_t (2 * i)] = counter + float (i);
                block[size_t (2 * i + 1)] = -(counter + float (i));
            }
            const int written = fifo.write (block.data(), frames); // a reset in between may drop it
            counter += float (blind ? written : frames);
            std::this_thread::yield();
        } });

    std::thread consumer ([&]
                          {
        std::vector<float> block (512);
        float last = -1.0f;
        while (! done.load())
        {
            const int got = fifo.read (block.data(), 256);
            for (int i = 0; i < got; ++i)
            {
                const auto left = block[size_t (2 * i)];
                ASSERT_GT (left, last);
                ASSERT_EQ (block[size_t (2 * i + 1)], -left);
                last = left;
            }
            framesRead += got;
            std::this_thread::yield();
        } });

    long readBetweenResets = 0;
    for (int i = 0; i < 400; ++i)
    {
        // On a loaded machine the two threads may not run between two resets;
        // wait (boundedly) until frames flow again, so the run proves reads
        // across many resets rather than depending on the scheduler.
        const auto before = framesRead.load();
        fifo.requestReset (i % 2 == 0 ? 4096 : 1000);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (2);
        while (framesRead.load() == before && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        if (framesRead.load() != before)
            ++readBetweenResets;
    }
    done = true;
    producer.join();
    consumer.join();
    EXPECT_GT (framesRead.load(), 0);
    EXPECT_GT (readBetweenResets, 200);
}

TEST (AudioRingBuffer, CapacityIsAboutOneSecond)
{
    struct Case
    {
        double rate;
        int frames;
    };
    const Case cases[] = { { 48000.0, 48000 },
                           { 44100.0, 44100 },
                           { 96000.0, 96000 },
                           { 8000.0, 8000 },
                           { 4000.0, 4096 },
                           { 0.0, 4096 },
                           { -1.0, 4096 },
                           { std::numeric_limits<double>::quiet_NaN(), 4096 },
                           { 1.0e9, 384000 } };
    AudioRingBuffer ring;
    for (const auto& c : cases)
    {
        EXPECT_EQ (AudioRingBuffer::capacityForRate (c.rate), c.frames) << c.rate;
        ring.prepare (c.rate);
        EXPECT_EQ (ring.capacity(), c.frames) << c.rate;
    }
}

TEST (AudioRingBuffer, PrepareEmptiesTheRing)
{
    AudioRingBuffer ring;
    ring.prepare (48000.0);
    std::vector<float> block (256, 0.5f);
    EXPECT_EQ (ring.write (block.data(), 128), 0) << "dropped until the reader has taken up the prepare";
    EXPECT_EQ (ring.framesReady(), 0);
    ASSERT_EQ (ring.write (block.data(), 128), 128);
    ring.prepare (44100.0);
    EXPECT_EQ (ring.framesReady(), 0);
    ASSERT_EQ (ring.write (block.data(), 128), 128);
    EXPECT_EQ (ring.framesReady(), 128);
}
} // namespace kestrelix
