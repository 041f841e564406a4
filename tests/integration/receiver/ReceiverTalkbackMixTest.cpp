// Received talkback as the DAW hears it: mixed by processBlock into the
// program on every output channel, silent once the session is stopped, and
// alone after a Sender rate change, with none of the old rate's samples left
// in the resampler.

#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrelix;

namespace
{
constexpr float kLeft = 0.25f, kRight = -0.5f, kTalk = 0.125f;

struct MixRig : test::ProcessorRig
{
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::vector<float> frames = std::vector<float> (256);

    MixRig (double hostRate, int channels) : ProcessorRig (hostRate, 256, channels), buffer (channels, 256)
    {
        for (size_t i = 0; i < frames.size(); i += 2)
        {
            frames[i] = kLeft;
            frames[i + 1] = kRight;
        }
        block(); // the audio thread takes up the session's emptied talkback queue
    }
    void program (double senderRate, int packets)
    {
        for (int p = 0; p < packets; ++p)
            sendAudio (senderRate, frames.data());
    }
    void talk (int samples)
    {
        const std::vector<float> voice (4096, kTalk);
        for (; samples > 0; samples -= 4096)
            sendTalk (voice.data(), std::min (samples, 4096));
    }
    void block()
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 9.0f, buffer.getNumSamples());
        processor.processBlock (buffer, midi);
    }
    // Every sample of channel c equals `value`.
    bool channelIs (int c, float value) const
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (buffer.getSample (c, i) != value)
                return false;
        return true;
    }
};
} // namespace

TEST (ReceiverTalkbackMix, AddsTalkbackToTheProgramOnEveryChannelUntilItRunsOut)
{
    struct Row
    {
        int channels;
        bool audio;        // program packets before the talkback
        float left, right; // expected program per channel
    };
    const Row rows[] = {
        { 2, true, kLeft, kRight },
        { 1, true, kLeft, kLeft }, // a mono bus plays the Sender's left
        { 2, false, 0.0f, 0.0f },  // no audio yet: talkback alone
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::to_string (row.channels) + " channels, audio " + std::to_string (row.audio));
        MixRig rig (48000.0, row.channels);
        if (row.audio)
            rig.program (48000.0, 26); // more than the 64 ms target
        rig.talk (2048);               // above the 40 ms prebuffer: 8 blocks
        for (int b = 0; b < 9; ++b)
        {
            SCOPED_TRACE ("block " + std::to_string (b));
            if (row.audio)
                rig.program (48000.0, 2);
            rig.block();
            const float talk = b < 8 ? kTalk : 0.0f;
            EXPECT_TRUE (rig.channelIs (0, row.left + talk)) << rig.buffer.getSample (0, 0);
            if (row.channels == 2)
            {
                EXPECT_TRUE (rig.channelIs (1, row.right + talk)) << rig.buffer.getSample (1, 0);
            }
        }
    }
}

TEST (ReceiverTalkbackMix, NoneAfterDisconnectingNorAfterTheNextConnect)
{
    MixRig rig (48000.0, 2);
    rig.program (48000.0, 26);
    rig.talk (4096);
    rig.block();
    ASSERT_TRUE (rig.channelIs (0, kLeft + kTalk)); // the session plays it

    rig.processor.disconnectFromSender();
    rig.block();
    EXPECT_TRUE (rig.channelIs (0, 0.0f));
    EXPECT_TRUE (rig.channelIs (1, 0.0f));

    // The queued rest belonged to the old session.
    rig.processor.connectToAddress ("127.0.0.1", rig.peer.getBoundPort(), {});
    rig.block();
    EXPECT_TRUE (rig.channelIs (0, 0.0f));
    EXPECT_TRUE (rig.channelIs (1, 0.0f));
}

TEST (ReceiverTalkbackMix, AfterARateChangeOnlyTalkbackPlaysUntilTheNewRateIsBuffered)
{
    // 44100 into 48000 goes through the resampler, which reads ahead: its
    // pending samples of the old stream must go with the rate change.
    MixRig rig (48000.0, 2);
    rig.program (44100.0, 30);
    for (int b = 0; b < 4; ++b)
    {
        rig.program (44100.0, 2);
        rig.block();
    }
    ASSERT_NEAR (rig.buffer.getSample (0, 255), kLeft, 1.0e-4f);

    rig.program (32000.0, 1); // the Sender restarts at another rate
    rig.talk (2048);
    for (int b = 0; b < 4; ++b)
    {
        SCOPED_TRACE ("block " + std::to_string (b));
        rig.block();
        EXPECT_TRUE (rig.channelIs (0, kTalk)) << rig.buffer.getSample (0, 0);
        EXPECT_TRUE (rig.channelIs (1, kTalk)) << rig.buffer.getSample (1, 0);
    }
}
