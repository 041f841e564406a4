#pragma once

// A Receiver processor joined to a loopback peer whose packets the test hands
// to the engine's packet check directly, so a test decides exactly what
// arrives between two blocks.

#include "receiver/ReceiverProcessor.h"

#include "common/protocol/StreamPacket.h"
#include "platform/linux/UdpSocket.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrelix::test
{
struct ProcessorRig
{
    juce::ScopedJuceInitialiser_GUI juce;
    ReceiverProcessor processor { false };
    UdpSocket peer; // only its port: packets are handed over directly
    uint32_t sequence = 0;
    int64_t frame = 0; // frames the Sender has sent so far
    std::vector<uint8_t> bytes = std::vector<uint8_t> (kLargestTalkDatagram);
    std::vector<float> sine = std::vector<float> (2 * 128);

    ProcessorRig (double hostRate, int blockSize, int channels, float latencyMs = 64.0f)
    {
        peer.bindToLoopback (0);
        processor.setPlayConfigDetails (0, channels, hostRate, blockSize);
        processor.prepareToPlay (hostRate, blockSize);
        processor.getLatency().setValueNotifyingHost (processor.getLatency().convertTo0to1 (latencyMs));
        processor.connectToAddress ("127.0.0.1", peer.getBoundPort(), {});
    }
    ~ProcessorRig() { processor.disconnectFromSender(); }

    // One plain audio packet of 128 interleaved stereo frames.
    void sendAudio (double senderRate, const float* frames)
    {
        const auto length = buildPacket (makeAudioHeader (senderRate, sequence++, 128), frames, nullptr, bytes.data());
        processor.getEngine().handleInboundPacket (bytes.data(), static_cast<int> (length));
    }

    // A Sender playing a 1 kHz sine: `count` packets of 128 frames, left =
    // the sine, right = -left.
    void send (double senderRate, int count)
    {
        for (int p = 0; p < count; ++p)
        {
            for (size_t i = 0; i < 128; ++i, ++frame)
            {
                const auto v = static_cast<float> (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * static_cast<double> (frame) / senderRate));
                sine[2 * i] = v;
                sine[2 * i + 1] = -v;
            }
            sendAudio (senderRate, sine.data());
        }
    }

    // One plain talkback packet of `count` mono samples.
    void sendTalk (const float* samples, int count)
    {
        const auto length = buildPacket (makeTalkHeader (48000.0, 0, static_cast<uint16_t> (count)), samples, nullptr,
                                         bytes.data());
        processor.getEngine().handleInboundPacket (bytes.data(), static_cast<int> (length));
    }
};
} // namespace kestrelix::test
