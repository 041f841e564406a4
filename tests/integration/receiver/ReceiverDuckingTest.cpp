// The Receiver's program ducks to a quarter while talking and comes back to
// the Sender's samples exactly afterwards, at every common DAW rate. At
// 192 kHz a gain kept in float stalled short of unity and left the program
// attenuated for good.

#include "ProcessorRig.h"

#include "common/rt/DuckingGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace kestrelix;

namespace
{
constexpr float kLeft = 0.5f, kRight = -0.25f;
constexpr int kBlock = 256;

struct DuckRig : test::ProcessorRig
{
    double rate;
    juce::AudioBuffer<float> buffer { 2, kBlock };
    juce::MidiBuffer midi;
    std::vector<float> frames = std::vector<float> (256);

    explicit DuckRig (double hostRate) : ProcessorRig (hostRate, kBlock, 2), rate (hostRate)
    {
        for (size_t i = 0; i < frames.size(); i += 2)
        {
            frames[i] = kLeft;
            frames[i + 1] = kRight;
        }
        // More than the 64 ms jitter target at the Sender's rate, then play.
        const int primed = static_cast<int> (std::ceil (0.064 * rate / 128.0)) + 4;
        for (int p = 0; p < primed; ++p)
            sendAudio (rate, frames.data());
    }
    // Plays `seconds` of program, two packets per block so the buffer stays level.
    void play (double seconds)
    {
        for (long done = 0; done < static_cast<long> (seconds * rate); done += kBlock)
        {
            sendAudio (rate, frames.data());
            sendAudio (rate, frames.data());
            processor.processBlock (buffer, midi);
        }
    }
    bool channelIs (int c, float value) const
    {
        for (int i = 0; i < kBlock; ++i)
            if (buffer.getSample (c, i) != value)
                return false;
        return true;
    }
};
} // namespace

TEST (ReceiverDucking, ProgramDucksWhileTalkingAndReturnsExactly)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (std::to_string (rate));
        DuckRig rig (rate);
        rig.play (0.1);
        ASSERT_TRUE (rig.channelIs (0, kLeft)) << rig.buffer.getSample (0, 0);

        rig.processor.getEngine().setTalking (true);
        rig.play (3.0 * DuckingGain::fallSeconds);
        EXPECT_LT (rig.buffer.getSample (0, kBlock - 1), 0.3f * kLeft) << "ducked within three time constants";
        rig.play (0.5);
        const auto ducked = static_cast<float> (DuckingGain::duckedLevel);
        EXPECT_TRUE (rig.channelIs (0, ducked * kLeft)) << rig.buffer.getSample (0, 0);
        EXPECT_TRUE (rig.channelIs (1, ducked * kRight)) << rig.buffer.getSample (1, 0);

        // The rise lands on unity: the Sender's samples come through untouched.
        rig.processor.getEngine().setTalking (false);
        rig.play (5.0);
        EXPECT_TRUE (rig.channelIs (0, kLeft)) << rig.buffer.getSample (0, 0) - kLeft;
        EXPECT_TRUE (rig.channelIs (1, kRight)) << rig.buffer.getSample (1, 0) - kRight;
    }
}
