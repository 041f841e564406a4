// Cost of the Receiver's processBlock for one 128-frame block at 48 kHz: the
// copy path (Sender at 48 kHz) and the resample path (Sender at 44.1 kHz),
// each against a plain copy of a stereo block. The jitter buffer is kept near
// a 1000 ms target by refills outside the timed region.

#include "PlainCopyRatio.h"

#include "receiver/ReceiverProcessor.h"

#include "common/protocol/StreamPacket.h"
#include "platform/linux/UdpSocket.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <cstring>
#include <vector>

namespace
{
using namespace kestrelix;

constexpr int kBlock = 128;
constexpr double kHostRate = 48000.0;
constexpr int kRefillEvery = 50; // blocks; 50 packets keep the fill within the drift slack

// A processor with a running session to a silent loopback peer; packets are
// handed to the engine's packet check directly, as the network thread would.
struct Session
{
    juce::ScopedJuceInitialiser_GUI juce;
    ReceiverProcessor processor { false };
    UdpSocket peer; // only its port: packets are handed over directly
    uint32_t sequence = 0;
    double senderRate;
    std::vector<float> samples = std::vector<float> (2 * kFramesPerPacket);
    std::vector<uint8_t> bytes = std::vector<uint8_t> (kSealedAudioPacketBytes);

    explicit Session (double rate) : senderRate (rate)
    {
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float> (i % 97) / 97.0f - 0.5f;

        peer.bindToLoopback (0);

        processor.setPlayConfigDetails (0, 2, kHostRate, kBlock);
        processor.prepareToPlay (kHostRate, kBlock);
        processor.getLatency().setValueNotifyingHost (1.0f); // 1000 ms
        processor.connectToAddress ("127.0.0.1", peer.getBoundPort(), {});
        send (static_cast<int> (senderRate / kFramesPerPacket) + 10); // past the target: primed at the first read
    }

    ~Session()
    {
        processor.disconnectFromSender();
    }

    void send (int packets)
    {
        for (int p = 0; p < packets; ++p)
        {
            const auto length = buildPacket (makeAudioHeader (senderRate, sequence++, kFramesPerPacket), samples.data(), nullptr, bytes.data());
            processor.getEngine().handleInboundPacket (bytes.data(), static_cast<int> (length));
        }
    }
};

void processBlockAt (benchmark::State& state, double senderRate)
{
    Session session (senderRate);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    int sinceRefill = 0;

    for (auto _ : state)
    {
        session.processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
        if (++sinceRefill == kRefillEvery)
        {
            state.PauseTiming();
            session.send (kRefillEvery);
            sinceRefill = 0;
            state.ResumeTiming();
        }
    }
    if (session.processor.getEngine().getJitter().getFill() == 0)
        state.SkipWithError ("the jitter buffer ran dry: the figures would be of silence");
}

void processBlockCopyPath (benchmark::State& state) { processBlockAt (state, kHostRate); }
BENCHMARK (processBlockCopyPath);

void processBlockResamplePath (benchmark::State& state) { processBlockAt (state, 44100.0); }
BENCHMARK (processBlockResamplePath);

void plainCopyOfBlock (benchmark::State& state)
{
    std::vector<float> source (2 * kBlock, 0.25f);
    juce::AudioBuffer<float> buffer (2, kBlock);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (source.data());
        std::memcpy (buffer.getWritePointer (0), source.data(), kBlock * sizeof (float));
        std::memcpy (buffer.getWritePointer (1), source.data() + kBlock, kBlock * sizeof (float));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK (plainCopyOfBlock);
} // namespace

int main (int argc, char** argv)
{
    return kestrelix::bench::PlainCopyRatio::run (argc, argv, "plainCopyOfBlock",
                                                  { { "processBlockCopyPath", "processBlock, copy path" },
                                                    { "processBlockResamplePath", "processBlock, resample path" } });
}
