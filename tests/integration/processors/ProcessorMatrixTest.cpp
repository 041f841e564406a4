// Both processors without a host, at 44.1/48/96 kHz and every block size from
// 32 to 1024 plus an irregular sequence: processBlock never allocates or
// frees, the output is finite, the Sender passes its input through unchanged
// and the Receiver without a session plays silence.

#include "ProcessorDriver.h"

#include "receiver/ReceiverProcessor.h"
#include "sender/KestrelixProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>

using namespace kestrelix;
using kestrelix::test::ProcessorDriver;

namespace
{
constexpr int irregular = 0; // block-size column: the irregular sequence up to 1024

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

testing::AssertionResult identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return testing::AssertionFailure() << "shape " << a.getNumChannels() << "x" << a.getNumSamples() << " vs "
                                           << b.getNumChannels() << "x" << b.getNumSamples();

    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int frame = 0; frame < a.getNumSamples(); ++frame)
            if (std::memcmp (a.getReadPointer (channel) + frame, b.getReadPointer (channel) + frame, sizeof (float)) != 0)
                return testing::AssertionFailure() << "channel " << channel << " frame " << frame << ": "
                                                   << a.getSample (channel, frame) << " vs " << b.getSample (channel, frame);

    return testing::AssertionSuccess();
}

class ProcessorMatrix : public testing::TestWithParam<std::tuple<double, int>>
{
protected:
    double rate() const { return std::get<0> (GetParam()); }
    std::vector<int> blocks() const { return blocksFor (std::get<1> (GetParam())); }
};
} // namespace

TEST_P (ProcessorMatrix, SenderPassesInputThroughWithoutAllocating)
{
    for (const bool streaming : { true, false })
    {
        SCOPED_TRACE (streaming ? "stream on" : "stream off");
        KestrelixProcessor sender;
        sender.streamParameter().setValueNotifyingHost (streaming ? 1.0f : 0.0f);

        const auto input = programme (framesFor (rate()), rate());
        const auto result = ProcessorDriver::run (sender, input, input.getNumSamples(), rate(), blocks());

        EXPECT_EQ (result.allocations, 0u);
        EXPECT_EQ (result.deallocations, 0u);
        EXPECT_TRUE (result.finite);
        EXPECT_TRUE (identical (result.output, input));
    }
}

TEST_P (ProcessorMatrix, ReceiverWithoutSessionPlaysFiniteSilenceWithoutAllocating)
{
    ReceiverProcessor receiver (false);
    const auto result = ProcessorDriver::run (receiver, {}, framesFor (rate()), rate(), blocks());

    EXPECT_EQ (result.allocations, 0u);
    EXPECT_EQ (result.deallocations, 0u);
    EXPECT_TRUE (result.finite);
    EXPECT_EQ (result.output.getNumChannels(), 2);
    EXPECT_EQ (result.maxAbs, 0.0f);
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, ProcessorMatrix,
                          testing::Combine (testing::Values (44100.0, 48000.0, 96000.0),
                                            testing::Values (32, 64, 128, 256, 512, 1024, irregular)),
                          [] (const testing::TestParamInfo<ProcessorMatrix::ParamType>& row)
                          {
                              const int block = std::get<1> (row.param);
                              return std::to_string ((int) std::get<0> (row.param)) + "Hz_"
                                     + (block == irregular ? std::string ("irregular") : std::to_string (block));
                          });
