// Both processors without a host, in one table: 44.1/48/96 kHz and every
// block size from 32 to 1024 plus an irregular sequence. processBlock never
// allocates or frees and the output is finite. The Sender passes its input
// through unchanged and takes no lock. The Receiver without a session plays
// silence and takes no lock; streaming a live session, at its own rate and
// resampled, it plays the Sender's audio and its only lock is the jitter
// buffer's, once per read of the buffer. Each row prints one line of the
// table (processor, rate, block, blocks driven, allocations, locks).

#include "AllocationGuard.h"
#include "ProcessorDriver.h"
#include "ProcessorRig.h"
#include "SameSamples.h"

#include "receiver/ReceiverProcessor.h"
#include "sender/KestrelixProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <tuple>

using namespace kestrelix;
using kestrelix::test::AllocationGuard;
using kestrelix::test::ProcessorDriver;
using kestrelix::test::sameSamples;

namespace
{
constexpr int irregular = 0; // block-size column: the irregular sequence up to 1024

enum class Row
{
    senderStreaming,
    senderNotStreaming,
    receiverWithoutSession,
    receiverAtHostRate, // the Sender streams at the DAW's rate: the copy path
    receiverResampling  // the Sender streams at another rate
};

// The Sender's processor opens the account settings and may rewrite them:
// each test process keeps them in a folder of its own, never the user's.
class PrivateSettings : public testing::Environment
{
public:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("tessane-matrix-config");
        ASSERT_TRUE (folder.createDirectory());
        ::setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override { folder.deleteRecursively(); }

private:
    juce::File folder;
};
testing::Environment* const privateSettings = testing::AddGlobalTestEnvironment (new PrivateSettings);

void PrintTo (Row row, std::ostream* out)
{
    static const char* const names[] = { "Sender streaming", "Sender not streaming", "Receiver without session",
                                         "Receiver at the host rate", "Receiver resampling" };
    *out << names[(int) row];
}

std::vector<int> blocksFor (int blockColumn)
{
    return blockColumn == irregular ? ProcessorDriver::irregularBlocks (1024) : std::vector<int> { blockColumn };
}

// Distinct sines per channel over a little noise, so a swap, shift or
// dropped block shows in a sample-by-sample comparison.
juce::AudioBuffer<float> programme (int frames, double rate)
{
    juce::AudioBuffer<float> buffer (2, frames);
    juce::Random noise (1234);

    for (int channel = 0; channel < 2; ++channel)
        for (int frame = 0; frame < frames; ++frame)
            buffer.setSample (channel, frame,
                              0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * (440.0 + 220.0 * channel) * frame / rate)
                                  + 0.01f * noise.nextFloat());

    return buffer;
}

// A few hundred milliseconds, never a whole number of blocks.
int framesFor (double rate) { return juce::roundToInt (rate * 0.3) + 7; }

// The Sender's rate for a resampling row: another common rate.
double otherRate (double hostRate) { return hostRate == 44100.0 ? 48000.0 : (hostRate == 48000.0 ? 44100.0 : 48000.0); }

// The mutex the jitter buffer locks, learnt from one of its own calls, so
// the test needs no view into the buffer's members.
const void* mutexOf (const JitterBuffer& jitter, std::size_t& locks)
{
    AllocationGuard guard;
    (void) jitter.getFill();
    locks = guard.locks();
    return guard.lockedMutexes()[0].mutex;
}

class ProcessorMatrix : public testing::TestWithParam<std::tuple<Row, double, int>>
{
protected:
    Row row() const { return std::get<0> (GetParam()); }
    double rate() const { return std::get<1> (GetParam()); }
    std::vector<int> blocks() const { return blocksFor (std::get<2> (GetParam())); }
    int maxBlock() const { return std::get<2> (GetParam()) == irregular ? 1024 : std::get<2> (GetParam()); }

    // One line of the table; the properties land in gtest's XML as well.
    // `designedMutex`: the one mutex the processor may lock, if any.
    void print (const juce::String& processor, const ProcessorDriver::Result& result, const void* designedMutex = nullptr)
    {
        const auto block = std::get<2> (GetParam()) == irregular ? juce::String ("irregular") : juce::String (maxBlock());
        const auto designed = designedMutex == nullptr ? std::size_t (0) : result.locksOn (designedMutex);
        std::printf ("matrix | %-38s | %5d Hz | %-9s | %4zu blocks | %zu allocations | %zu deallocations | %4zu locks"
                     " (%zu of them the jitter buffer's)\n",
                     processor.toRawUTF8(), (int) rate(), block.toRawUTF8(), result.blocks, result.allocations,
                     result.deallocations, result.locks, designed);
        std::fflush (stdout);
        RecordProperty ("blocks", (int) result.blocks);
        RecordProperty ("allocations", (int) result.allocations);
        RecordProperty ("locks", (int) result.locks);
        RecordProperty ("jitterBufferLocks", (int) designed);
    }

    void sender (bool streaming);
    void receiverWithoutSession();
    void receiverStreaming (double senderRate);
};

void ProcessorMatrix::sender (bool streaming)
{
    KestrelixProcessor processor;
    processor.streamParameter().setValueNotifyingHost (streaming ? 1.0f : 0.0f);

    const auto input = programme (framesFor (rate()), rate());
    const auto result = ProcessorDriver::run (processor, input, input.getNumSamples(), rate(), blocks());
    print (streaming ? "Sender, stream on" : "Sender, stream off", result);

    EXPECT_GT (result.blocks, 0u);
    EXPECT_EQ (result.allocations, 0u);
    EXPECT_EQ (result.deallocations, 0u);
    EXPECT_EQ (result.locks, 0u);
    EXPECT_TRUE (result.finite);
    EXPECT_TRUE (sameSamples (result.output, input));
}

void ProcessorMatrix::receiverWithoutSession()
{
    ReceiverProcessor processor (false);
    const auto result = ProcessorDriver::run (processor, {}, framesFor (rate()), rate(), blocks());
    print ("Receiver, no session", result);

    EXPECT_GT (result.blocks, 0u);
    EXPECT_EQ (result.allocations, 0u);
    EXPECT_EQ (result.deallocations, 0u);
    EXPECT_EQ (result.locks, 0u);
    EXPECT_TRUE (result.finite);
    EXPECT_EQ (result.output.getNumChannels(), 2);
    EXPECT_EQ (result.maxAbs, 0.0f);
}

// A session joined over loopback, its packets handed to the engine's packet
// check as they would arrive, the buffer filled past the latency target and
// playing before the driven run; before every block the Sender sends what
// keeps it ahead. Nothing is written while a block runs, so the fill drop
// across a block is exactly what that block drew from the buffer.
void ProcessorMatrix::receiverStreaming (double senderRate)
{
    test::ProcessorRig rig (rate(), maxBlock(), 2);
    auto& jitter = rig.processor.getEngine().getJitter();
    const bool resampling = ! ReceiverProcessor::usesCopyPath (senderRate, rate());
    const double ratio = senderRate / rate();

    const int target = ReceiverProcessor::jitterTargetFor (64.0, senderRate);
    rig.send (senderRate, target / 128 + 2);
    ASSERT_GT (jitter.getFill(), target);
    ASSERT_EQ (rig.processor.getEngine().getSenderRate(), senderRate);
    {
        juce::AudioBuffer<float> first (2, maxBlock());
        juce::MidiBuffer midi;
        rig.processor.processBlock (first, midi);
    }
    ASSERT_TRUE (jitter.isPrimed()) << "the session plays before the driven run";
    EXPECT_EQ (jitter.getTarget(), target);

    std::size_t learningLocks = 0;
    const void* jitterMutex = mutexOf (jitter, learningLocks);
    ASSERT_EQ (learningLocks, 1u);
    ASSERT_NE (jitterMutex, nullptr);

    // Per block: its length and the fill just before and just after it.
    std::vector<int> counts, fillBefore, fillAfter;
    ProcessorDriver::Options options;
    options.beforeBlock = [&] (int, int count)
    {
        if (! fillBefore.empty())
            fillAfter.push_back (jitter.getFill());
        const int wanted = target + (int) std::ceil (count * ratio) + 512;
        const int missing = wanted - jitter.getFill();
        if (missing > 0)
            rig.send (senderRate, (missing + 127) / 128);
        counts.push_back (count);
        fillBefore.push_back (jitter.getFill());
    };

    const auto result = ProcessorDriver::run (rig.processor, {}, framesFor (rate()), rate(), blocks(), options);
    fillAfter.push_back (jitter.getFill());
    print (juce::String ("Receiver, ") + juce::String ((int) senderRate) + " Hz session" + (resampling ? " (resampled)" : ""),
           result, jitterMutex);

    EXPECT_EQ (result.allocations, 0u);
    EXPECT_EQ (result.deallocations, 0u);
    EXPECT_TRUE (result.finite);
    EXPECT_TRUE (jitter.isPrimed()) << "the buffer never ran dry";
    EXPECT_GT (result.maxAbs, 0.45f) << "the Sender's 0.5 sine is playing";
    for (int frame = 0; frame < result.output.getNumSamples(); ++frame)
        ASSERT_EQ (result.output.getSample (1, frame), -result.output.getSample (0, frame)) << frame;

    // Every lock is the jitter buffer's own: one per read of the buffer. The
    // copy path reads each block in one piece; the resampler reads pieces of
    // 256 frames, only the last of a block shorter.
    EXPECT_GT (result.locks, 0u);
    ASSERT_EQ (result.lockedMutexes.size(), 1u);
    EXPECT_EQ (result.locksOn (jitterMutex), result.locks);
    ASSERT_EQ (result.locksPerBlock.size(), counts.size());
    ASSERT_EQ (fillAfter.size(), counts.size());
    for (size_t b = 0; b < counts.size(); ++b)
    {
        const int drawn = fillBefore[b] - fillAfter[b];
        SCOPED_TRACE ("block " + std::to_string (b) + " of " + std::to_string (counts[b]) + " frames, "
                      + std::to_string (drawn) + " drawn");
        if (resampling)
        {
            EXPECT_EQ (result.locksPerBlock[b], (size_t) (drawn + 255) / 256);
        }
        else
        {
            EXPECT_EQ (drawn, counts[b]);
            EXPECT_EQ (result.locksPerBlock[b], 1u);
        }
    }
}
} // namespace

namespace
{
std::string rowName (const testing::TestParamInfo<ProcessorMatrix::ParamType>& info)
{
    static const char* const names[] = { "SenderStreaming", "SenderNotStreaming", "ReceiverWithoutSession",
                                         "ReceiverAtHostRate", "ReceiverResampling" };
    const int block = std::get<2> (info.param);
    return std::string (names[(int) std::get<0> (info.param)]) + "_" + std::to_string ((int) std::get<1> (info.param)) + "Hz_"
           + (block == irregular ? std::string ("irregular") : std::to_string (block));
}
} // namespace

TEST_P (ProcessorMatrix, NeitherAllocatesNorLocksBeyondDesign)
{
    switch (row())
    {
        case Row::senderStreaming:
            sender (true);
            break;
        case Row::senderNotStreaming:
            sender (false);
            break;
        case Row::receiverWithoutSession:
            receiverWithoutSession();
            break;
        case Row::receiverAtHostRate:
            receiverStreaming (rate());
            break;
        case Row::receiverResampling:
            receiverStreaming (otherRate (rate()));
            break;
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, ProcessorMatrix,
                          testing::Combine (testing::Values (Row::senderStreaming, Row::senderNotStreaming,
                                                             Row::receiverWithoutSession, Row::receiverAtHostRate,
                                                             Row::receiverResampling),
                                            testing::Values (44100.0, 48000.0, 96000.0),
                                            testing::Values (32, 64, 128, 256, 512, 1024, irregular)),
                          rowName);
