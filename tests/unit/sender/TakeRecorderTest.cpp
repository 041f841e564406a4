/*
 * Drives TakeRecorder through Idle, Armed, Recording and Finished with a fake transport that feeds
 * numbered frames, so each test can tell exactly which frames a take holds. arm allocates a buffer
 * sized by capacityFor. process starts recording only when the transport changes from stopped to
 * playing, and ends it on a stop, a full buffer or a rate change. keep, discard and cancel close
 * the take from the message side. A 1 kHz fixture keeps buffers small, and an injected allocator
 * lets one test make allocation fail.
 */
#include "sender/TakeRecorder.h"

#include <gtest/gtest.h>

namespace kestrelix
{
namespace
{
    using State = TakeRecorder::State;

    // Feeds blocks of a ramp (frame i holds i, -i) so a take shows which
    // frames it holds.
    struct Transport
    {
        // block holds blockFrames interleaved stereo frames, two floats each; the default is 480
        // frames.
        explicit Transport (TakeRecorder& r, int blockFrames = 480) : recorder (r), block (size_t (2 * blockFrames))
        {
        }

        // With hasPosition false, the recorder is told there is no play state, and the playing
        // flag is ignored.
        void run (int blocks, bool playing, bool hasPosition = true)
        {
            const auto frames = int (block.size() / 2);
            for (int b = 0; b < blocks; ++b)
            {
                for (int i = 0; i < frames; ++i)
                {
                    // next carries over between run calls, so frame numbers keep counting across
                    // them and across test phases.
                    block[size_t (2 * i)] = float (next + uint64_t (i));
                    block[size_t (2 * i + 1)] = -float (next + uint64_t (i));
                }
                recorder.process (block.data(), frames, hasPosition, playing);
                next += uint64_t (frames);
            }
        }

        TakeRecorder& recorder;
        std::vector<float> block;
        uint64_t next = 0;
    };

    // An Acceptor is asked with the take's frame count and sample rate and returns whether to hand
    // the take over.
    const TakeRecorder::Acceptor acceptAll = [] (uint64_t, double)
    { return true; };

    // A recorder at 1 kHz (capacity 720000 frames) fed 100-frame blocks, and
    // a take to keep into.
    class TakeRecorderAt1kHz : public ::testing::Test
    {
    protected:
        // At 1 kHz, capacityFor gives 720 s × 1000 = 720000 frames.
        void SetUp() override { recorder.setSampleRate (1000.0); }

        TakeRecorder recorder;
        // Declared after recorder, so the reference it binds is already constructed.
        Transport transport { recorder, 100 };
        TakeRecorder::Take take;
    };
} // namespace

TEST (TakeRecorder, CapacityRule)
{
    // The rule is 720 seconds at the rate, capped at 32,000,000 frames but never under one second.
    // At 48 kHz, 720 s is 34,560,000, so the cap applies. At 44.1 kHz it is 31,752,000, under the
    // cap. At 50 MHz the one-second floor of 50,000,000 beats the cap.
    const struct
    {
        double rate;
        uint64_t frames;
    } cases[] = {
        { 48000.0, 32000000 },
        { 44100.0, 31752000 },
        { 96000.0, 32000000 },
        { 1000.0, 720000 },
        { 0.0, 32000000 },        // no rate reads as 48 kHz
        { 50000000.0, 50000000 }, // never less than one second
    };
    for (const auto& c : cases)
        EXPECT_EQ (TakeRecorder::capacityFor (c.rate), c.frames) << c.rate;
}

TEST (TakeRecorder, ArmPlayTenSecondsStop)
{
    TakeRecorder recorder;
    recorder.setSampleRate (48000.0);
    Transport transport (recorder);
    EXPECT_EQ (recorder.getState(), State::Idle);
    ASSERT_TRUE (recorder.arm());
    EXPECT_EQ (recorder.getState(), State::Armed);
    EXPECT_EQ (recorder.getCapacity(), 32000000u);

    // Three stopped blocks are 1440 frames that come before the start, so the take begins at frame
    // 1440.
    transport.run (3, false);
    EXPECT_EQ (recorder.getState(), State::Armed); // stopped transport: waits
    transport.run (1000, true);                    // 10 s at 48 kHz
    EXPECT_EQ (recorder.getState(), State::Recording);
    // A stopped block ends the take: 1000 × 480 = 480000 frames were written.
    transport.run (1, false);
    EXPECT_EQ (recorder.getState(), State::Finished);
    EXPECT_EQ (recorder.getFramesWritten(), 480000u);

    TakeRecorder::Take take;
    ASSERT_TRUE (recorder.keep (acceptAll, take));
    EXPECT_EQ (recorder.getState(), State::Idle);
    EXPECT_EQ (take.frames, 480000u);
    EXPECT_EQ (take.sampleRate, 48000.0);
    // Two floats per frame: 480000 × 2.
    ASSERT_EQ (take.samples->size(), 960000u);
    // The take starts with the first playing block (frames 1440...).
    EXPECT_EQ ((*take.samples)[0], 1440.0f);
    EXPECT_EQ ((*take.samples)[1], -1440.0f);
    EXPECT_EQ (take.samples->back(), -float (1440 + 479999));
}

TEST_F (TakeRecorderAt1kHz, ArmingWhilePlayingWaitsForTheNextStart)
{
    // The transport is already playing when armed, so recording needs a stop and then a fresh
    // start.
    transport.run (2, true);
    ASSERT_TRUE (recorder.arm());
    transport.run (5, true);
    EXPECT_EQ (recorder.getState(), State::Armed);
    EXPECT_EQ (recorder.getFramesWritten(), 0u);
    transport.run (1, false);
    transport.run (3, true);
    EXPECT_EQ (recorder.getState(), State::Recording);
    // Three playing blocks of 100 frames after the restart.
    EXPECT_EQ (recorder.getFramesWritten(), 300u);
}

TEST_F (TakeRecorderAt1kHz, NoPlayHeadKeepsThePreviousPlayState)
{
    ASSERT_TRUE (recorder.arm());
    // With no position and no earlier start, the recorder still counts the transport as stopped.
    transport.run (4, true, false); // never started: stays armed
    EXPECT_EQ (recorder.getState(), State::Armed);
    transport.run (1, true);
    transport.run (4, false, false); // no position: still playing
    EXPECT_EQ (recorder.getState(), State::Recording);
    // 1 + 4 blocks of 100 frames: the blocks without a position keep the earlier playing state.
    EXPECT_EQ (recorder.getFramesWritten(), 500u);
}

TEST_F (TakeRecorderAt1kHz, AFullBufferEndsTheTakeAtTheNextBlock)
{
    // 1000-frame blocks, so 720 of them fill the 720000-frame buffer exactly.
    Transport seconds (recorder, 1000);
    ASSERT_TRUE (recorder.arm());
    seconds.run (720, true);
    EXPECT_EQ (recorder.getFramesWritten(), 720000u);
    EXPECT_EQ (recorder.getState(), State::Recording);
    // The next playing block finds no room: it ends the take and writes nothing.
    seconds.run (1, true);
    EXPECT_EQ (recorder.getState(), State::Finished);
    EXPECT_EQ (recorder.getFramesWritten(), 720000u);
}

TEST_F (TakeRecorderAt1kHz, DiscardArmsAgainAndTheNextTakeStartsAtFrameZero)
{
    ASSERT_TRUE (recorder.arm());
    // The first take holds frames 0 to 499; the stopped block 500 to 599 is not recorded.
    transport.run (5, true);
    transport.run (1, false);
    ASSERT_EQ (recorder.getState(), State::Finished);
    // discard keeps the buffer and arms again. The transport is stopped now, so the next playing
    // block counts as a start.
    recorder.discard();
    EXPECT_EQ (recorder.getState(), State::Armed);
    EXPECT_EQ (recorder.getFramesWritten(), 0u);
    EXPECT_EQ (recorder.getCapacity(), 720000u);
    transport.run (2, true);
    transport.run (1, false);
    ASSERT_TRUE (recorder.keep (acceptAll, take));
    EXPECT_EQ (take.frames, 200u);
    // The second take holds frames 600 to 799, written from the start of the buffer.
    EXPECT_EQ ((*take.samples)[0], 600.0f); // the second take's first frame
}

TEST_F (TakeRecorderAt1kHz, ARefusedKeepLosesNothing)
{
    ASSERT_TRUE (recorder.arm());
    transport.run (3, true);
    transport.run (1, false);

    uint64_t askedFrames = 0;
    double askedRate = 0.0;
    // The refusing acceptor still sees 300 frames at 1000 Hz. keep returns false, leaves take
    // empty and keeps the recorder Finished with its frames.
    EXPECT_FALSE (recorder.keep ([&] (uint64_t frames, double rate)
                                 {
                                     askedFrames = frames;
                                     askedRate = rate;
                                     return false; },
                                 take));
    EXPECT_EQ (askedFrames, 300u);
    EXPECT_EQ (askedRate, 1000.0);
    EXPECT_EQ (take.samples, nullptr);
    EXPECT_EQ (recorder.getState(), State::Finished);
    EXPECT_EQ (recorder.getFramesWritten(), 300u);

    ASSERT_TRUE (recorder.keep (acceptAll, take));
    EXPECT_EQ (take.frames, 300u);
    // Index 598 is the left channel of frame 299, the last one.
    EXPECT_EQ ((*take.samples)[598], 299.0f);
}

TEST_F (TakeRecorderAt1kHz, KeepWithoutATakeHandsNothingOver)
{
    bool asked = false;
    const auto spy = [&] (uint64_t, double)
    { return asked = true; };
    // Idle and Armed hold no take, so keep fails without asking the acceptor.
    EXPECT_FALSE (recorder.keep (spy, take)); // idle
    ASSERT_TRUE (recorder.arm());
    EXPECT_FALSE (recorder.keep (spy, take)); // armed
    EXPECT_FALSE (asked);
    EXPECT_EQ (recorder.getState(), State::Armed);
}

TEST_F (TakeRecorderAt1kHz, KeepWhileRecordingEndsTheTake)
{
    ASSERT_TRUE (recorder.arm());
    transport.run (2, true);
    // keep while recording hands over the 200 frames written so far and returns to Idle. Later
    // playing blocks start nothing because the recorder is no longer armed.
    ASSERT_TRUE (recorder.keep (acceptAll, take));
    EXPECT_EQ (take.frames, 200u);
    transport.run (2, true);
    EXPECT_EQ (recorder.getState(), State::Idle);
}

TEST_F (TakeRecorderAt1kHz, KeepMovesTheBufferInsteadOfCopyingIt)
{
    ASSERT_TRUE (recorder.arm());
    transport.run (1, true);
    ASSERT_TRUE (recorder.keep (acceptAll, take));
    // A copy of 100 frames would have room for about 100 frames; the armed
    // buffer itself has room for the whole capacity.
    EXPECT_EQ (take.samples->size(), 200u);
    // Room for at least 1,440,000 floats shows the take holds the buffer allocated at arm.
    EXPECT_GE (take.samples->capacity(), 2u * 720000u);
}

TEST_F (TakeRecorderAt1kHz, TheRateIsLatchedAtRecordStartAndARateChangeEndsTheTake)
{
    ASSERT_TRUE (recorder.arm());
    transport.run (2, true);
    // After the rate changes, the next block ends the take without writing, and the take keeps the
    // 1000 Hz in force when recording began.
    recorder.setSampleRate (2000.0); // a re-prepare mid-take
    transport.run (2, true);
    EXPECT_EQ (recorder.getState(), State::Finished);
    ASSERT_TRUE (recorder.keep (acceptAll, take));
    EXPECT_EQ (take.frames, 200u);
    EXPECT_EQ (take.sampleRate, 1000.0);
}

TEST (TakeRecorder, AFailedAllocationLeavesTheRecorderIdleWithAMessage)
{
    bool fail = false;
    // The injected allocator receives a float count and returns the buffer; a throw from it makes
    // arm fail.
    TakeRecorder recorder ([&] (size_t floats)
                           {
                               if (fail)
                                   throw std::bad_alloc();
                               return std::vector<float> (floats, 0.0f); });
    recorder.setSampleRate (1000.0);
    ASSERT_TRUE (recorder.arm());
    EXPECT_TRUE (recorder.getMessage().isEmpty());

    fail = true;
    // 32,000,000 frames × 2 channels × 4 bytes = 256,000,000 bytes.
    recorder.setSampleRate (48000.0); // needs a new 256 MB buffer
    EXPECT_FALSE (recorder.arm());
    EXPECT_EQ (recorder.getState(), State::Idle);
    EXPECT_EQ (recorder.getCapacity(), 0u);
    EXPECT_FALSE (recorder.getMessage().isEmpty());

    Transport transport (recorder, 100);
    // An idle recorder ignores playing blocks and writes nothing.
    transport.run (3, true); // nothing starts, nothing is written
    EXPECT_EQ (recorder.getState(), State::Idle);
    EXPECT_EQ (recorder.getFramesWritten(), 0u);
}

TEST_F (TakeRecorderAt1kHz, CancelWhileRecordingStopsAtOnce)
{
    ASSERT_TRUE (recorder.arm());
    transport.run (2, true);
    // cancel ends the take at once and releases the buffer, so capacity reads 0.
    recorder.cancel();
    EXPECT_EQ (recorder.getState(), State::Idle);
    EXPECT_EQ (recorder.getCapacity(), 0u);
    transport.run (2, true);
    EXPECT_EQ (recorder.getFramesWritten(), 0u);
}
} // namespace kestrelix
