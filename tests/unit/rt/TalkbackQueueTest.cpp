#include "common/rt/TalkbackQueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrelix
{
namespace
{
    void pushSamples (TalkbackQueue& queue, int count, float value = 0.5f)
    {
        const std::vector<float> samples (size_t (count), value);
        queue.push (samples.data(), count);
    }

    bool readBlock (TalkbackQueue& queue, std::vector<float>& block, int count)
    {
        block.assign (size_t (count), -1.0f);
        return queue.read (block.data(), count);
    }
} // namespace

// A burst waits for the prebuffer, or one whole block when that is longer.
TEST (TalkbackQueue, PlaysOncePrebufferOrOneBlockIsQueued)
{
    struct Row
    {
        int prebuffer, block, queued;
        bool plays;
    };
    const Row rows[] = {
        { 1920, 256, 1919, false },
        { 1920, 256, 1920, true },
        { 64, 256, 255, false }, // a block longer than the prebuffer waits for the block
        { 64, 256, 256, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::to_string (row.prebuffer) + "/" + std::to_string (row.block) + "/" + std::to_string (row.queued));
        TalkbackQueue queue (4096);
        queue.restart (row.prebuffer, 4096);
        std::vector<float> block;
        readBlock (queue, block, 1); // the reader acknowledges the restart
        pushSamples (queue, row.queued);
        EXPECT_EQ (readBlock (queue, block, row.block), row.plays);
        if (! row.plays)
        {
            EXPECT_EQ (block, std::vector<float> (size_t (row.block), 0.0f)) << "silence while waiting";
        }
    }
}

// Once playing it plays to the last sample, padding the final block with
// zeros, then waits for a whole prebuffer again.
TEST (TalkbackQueue, PlaysUntilDryThenWaitsForThePrebufferAgain)
{
    TalkbackQueue queue (4096);
    queue.restart (300, 4096);
    std::vector<float> block;
    readBlock (queue, block, 1); // the reader acknowledges the restart
    pushSamples (queue, 300);

    ASSERT_TRUE (readBlock (queue, block, 256));
    ASSERT_TRUE (readBlock (queue, block, 256));
    EXPECT_EQ (block[43], 0.5f);
    EXPECT_EQ (block[44], 0.0f);

    pushSamples (queue, 299);
    EXPECT_FALSE (readBlock (queue, block, 256)) << "a new burst waits for the prebuffer";
    pushSamples (queue, 1);
    EXPECT_TRUE (readBlock (queue, block, 256));
}

// A restart drops what was queued (once the reader has seen it) and applies
// the new capacity, never more than was allocated.
TEST (TalkbackQueue, RestartEmptiesAndCapsTheCapacity)
{
    TalkbackQueue queue (1000);
    std::vector<float> block;
    queue.restart (10, 1000);
    readBlock (queue, block, 1);
    pushSamples (queue, 500);
    queue.restart (10, 5000);

    EXPECT_FALSE (readBlock (queue, block, 64)) << "queued talkback survived a restart";
    pushSamples (queue, 1500);
    ASSERT_TRUE (readBlock (queue, block, 1000));
    EXPECT_EQ (block[999], 0.5f);
    EXPECT_FALSE (readBlock (queue, block, 64)) << "more than the allocated room was queued";

    // restart() keeps the prebuffer.
    queue.restart();
    readBlock (queue, block, 1);
    pushSamples (queue, 9);
    EXPECT_FALSE (readBlock (queue, block, 1));
    pushSamples (queue, 1);
    EXPECT_TRUE (readBlock (queue, block, 1));
}
} // namespace kestrelix
