/*
 * Checks the Sender processor as a host drives it. Output must equal input at every rate, block
 * size and layout, with no allocation or lock in processBlock. Only matching mono or stereo
 * layouts may be accepted, and the scope and peak readouts must summarise correctly. The tests
 * also cover the port taken from the environment and its fallback, the audio a UDP subscriber
 * receives, and preparing again while streaming and talkback run on other threads. Most tests
 * build a processor, prepare it, push blocks through processBlock and then inspect either the
 * buffer or the datagrams a LoopbackPeer collects.
 */
#include "AllocationGuard.h"
#include "LoopbackPeer.h"
#include "ProcessorDriver.h"
#include "SameSamples.h"

#include "sender/KestrelixProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace kestrelix::test
{
namespace
{
    // Deterministic: the fixed seed gives the same noise on every call. Channel ch carries a
    // 440·(ch+1) Hz sine at half scale plus noise within ±0.1, so samples stay within ±0.6 and
    // left differs from right.
    juce::AudioBuffer<float> testSignal (int channels, int frames, double rate)
    {
        juce::AudioBuffer<float> signal (channels, frames);
        std::mt19937 random (42);
        std::uniform_real_distribution<float> noise (-0.1f, 0.1f);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                signal.setSample (ch, i, 0.5f * float (std::sin (2.0 * 3.141592653589793 * 440.0 * (ch + 1) * i / rate)) + noise (random));
        return signal;
    }

    // Host-style uneven blocks, an empty one among them.
    std::vector<int> irregularBlocks (int maxBlock)
    {
        // Every entry stays within maxBlock, so no chunking is needed; for 32 the sizes are 32, 1,
        // 19, 7, 32, 0, 31, 2, and for 128 they are 128, 1, 67, 7, 128, 0, 127, 34.
        return { maxBlock, 1, maxBlock / 2 + 3, 7, maxBlock, 0, maxBlock - 1, 33 % maxBlock + 1 };
    }
} // namespace

TEST (AllocationGuard, CountsAllocationsAndLocksInTheSenderBinary)
{
    juce::CriticalSection section;
    // Set up before the allocation and the lock, so both are counted: one from new int, and one
    // mutex lock from the ScopedLock on the CriticalSection.
    AllocationGuard probe;
    auto* leak = new int (3);
    {
        const juce::ScopedLock lock (section);
    }
    EXPECT_EQ (probe.allocations(), 1u);
    EXPECT_EQ (probe.locks(), 1u);
    delete leak;
}

// The output is the input, sample for sample, at every rate, block size and
// layout, one processor prepared again for each; from the first block on
// processBlock neither allocates nor locks.
TEST (SenderProcessor, PassesAudioThroughWithoutAllocatingOrLocking)
{
    for (const int channels : { 2, 1 })
    {
        KestrelixProcessor processor;
        const auto set = channels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (processor.setBusesLayout (layout));

        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            for (const int maxBlock : { 32, 128, 512, 1024 })
            {
                for (const bool irregular : { false, true })
                {
                    SCOPED_TRACE (juce::String (channels) + " ch, " + juce::String (rate) + " Hz, block "
                                  + juce::String (maxBlock) + (irregular ? " irregular" : ""));
                    // A quarter second of audio: 11025 frames at 44100 Hz, 12000 at 48000 Hz and
                    // 24000 at 96000 Hz.
                    const auto input = testSignal (channels, int (rate / 4), rate);
                    const auto blocks = irregular ? irregularBlocks (maxBlock) : std::vector<int> { maxBlock };
                    const auto result = ProcessorDriver::run (processor, input, input.getNumSamples(), rate, blocks);
                    EXPECT_TRUE (sameSamples (result.output, input));
                    EXPECT_TRUE (result.finite);
                    EXPECT_EQ (result.allocations, 0u);
                    EXPECT_EQ (result.deallocations, 0u);
                    EXPECT_EQ (result.locks, 0u);
                }
            }
        }
    }
}

// Hosts sometimes deliver more than they announced: the block is processed
// in prepared-size chunks, still without allocating.
TEST (SenderProcessor, BlockLargerThanPreparedIsProcessedInChunks)
{
    KestrelixProcessor processor;
    ProcessorDriver::Options announced;
    // Prepared for 128 but fed 1000, 4096 and 129 frames. The 129 block is the smallest oversize,
    // one sample over, and 4096 is 32 prepared-size chunks.
    announced.announcedBlock = 128;
    const auto input = testSignal (2, 48000, 48000.0);
    const auto result = ProcessorDriver::run (processor, input, input.getNumSamples(), 48000.0, { 1000, 4096, 129 }, announced);
    EXPECT_TRUE (sameSamples (result.output, input));
    EXPECT_EQ (result.allocations, 0u);
    EXPECT_EQ (result.locks, 0u);
}

TEST (SenderProcessor, BusLayouts)
{
    KestrelixProcessor processor;
    struct Case
    {
        juce::AudioChannelSet in, out;
        bool ok;
    };
    // Only equal input and output layouts of mono or stereo pass; mismatched widths and 5.1 are
    // refused.
    const Case cases[] = {
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false },
        { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.ok);
    }
}

TEST (SenderProcessor, ScopeReadsZerosAfterConstructionAndSummarisesByRate)
{
    KestrelixProcessor processor;
    // Filled with 1.0 so that a read which left the points untouched would fail the zero check.
    std::vector<float> points (512, 1.0f);
    processor.readScope (points.data(), 512);
    EXPECT_EQ (points, std::vector<float> (512, 0.0f));

    processor.prepareToPlay (48000.0, 128);
    juce::AudioBuffer<float> block (2, 128);
    block.clear();
    block.setSample (1, 70, -0.75f); // second point of the block (64 samples each)
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
    processor.readScope (points.data(), 2);
    EXPECT_EQ (points[0], 0.0f);
    // The scope and the right peak report magnitudes, so -0.75 reads back as 0.75.
    EXPECT_EQ (points[1], 0.75f);
    EXPECT_EQ (processor.takePeakRight(), 0.75f);
    EXPECT_EQ (processor.takePeakRight(), 0.0f) << "taking a peak resets it";
}

TEST (SenderProcessor, PortFromEnvironment)
{
    struct Case
    {
        const char* text;
        int port;
    };
    // A leading decimal number from 1 to 65535 is accepted and any trailing text is ignored. Null,
    // empty, non-numeric, negative, zero, above 65535 and overflowing text all give 0.
    const Case cases[] = { { nullptr, 0 }, { "", 0 }, { "5000", 5000 }, { "5000abc", 5000 }, { "abc", 0 }, { "-5", 0 }, { "0", 0 }, { "65535", 65535 }, { "65536", 0 }, { "99999999999999999999", 0 } };
    for (const auto& c : cases)
        EXPECT_EQ (KestrelixProcessor::portFromEnvironment (c.text), c.port) << (c.text ? c.text : "(unset)");
}

TEST (SenderProcessor, TakenPortFallsBackToAnyFreePort)
{
    UdpSocket holder;
    ASSERT_TRUE (holder.bindTo (0));
    // Set only around construction and prepare and removed right after, so later tests see no
    // override.
    setenv ("KESTRELIX_PORT", juce::String (holder.getBoundPort()).toRawUTF8(), 1);
    KestrelixProcessor processor;
    processor.prepareToPlay (48000.0, 128);
    unsetenv ("KESTRELIX_PORT");
    const auto port = processor.getNetworkSender().getBoundPort();
    EXPECT_GT (port, 0);
    EXPECT_NE (port, holder.getBoundPort());
    // The advertiser's port is checked only when it is running.
    if (processor.getAdvertiser().isRunning())
    {
        EXPECT_EQ (processor.getAdvertiser().getPort(), port);
    }
}

// The copy handed to the network thread is the input: a subscriber receives
// the samples that went through processBlock, at the prepared rate.
TEST (SenderProcessor, SubscriberReceivesTheProcessedAudio)
{
    KestrelixProcessor processor;
    processor.prepareToPlay (44100.0, 256);
    LoopbackPeer peer;
    // A KEEP datagram makes the peer a subscriber; eventually polls until the network thread
    // counts it.
    peer.send (processor.getNetworkSender().getBoundPort(), "KEEP");
    ASSERT_TRUE (eventually ([&]
                             { return processor.getNetworkSender().getSubscriberCount() == 1; }));

    const auto input = testSignal (2, 256 * 8, 44100.0);
    juce::MidiBuffer midi;
    std::vector<float> expected;
    for (int b = 0; b < 8; ++b)
    {
        juce::AudioBuffer<float> block (2, 256);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, b * 256, 256);
        processor.processBlock (block, midi);
        juce::Thread::sleep (3);
    }
    // Blocks written before the network thread took up the prepare may be
    // dropped: find where the received audio starts, then compare.
    const auto first = peer.receiveStartingWith ("AUD0");
    ASSERT_EQ (first.size(), kAudioPacketBytes);
    StreamPacketHeader header;
    std::vector<float> samples (2 * kMaxAudioFrames);
    ASSERT_TRUE (readAudioPacket (first.data(), first.size(), nullptr, header, samples.data()));
    EXPECT_EQ (header.sampleRate, 44100u);
    // The offset is the first input frame whose left and right both equal the packet's first
    // frame; requiring both channels to match makes a chance match in the noisy signal unlikely.
    int offset = -1;
    for (int i = 0; i < input.getNumSamples() && offset < 0; ++i)
        if (input.getSample (0, i) == samples[0] && input.getSample (1, i) == samples[1])
            offset = i;
    ASSERT_GE (offset, 0);
    // Compares up to 128 frames from that offset, stopping at the end of the input.
    for (int i = 0; i < 128 && offset + i < input.getNumSamples(); ++i)
    {
        ASSERT_EQ (samples[size_t (2 * i)], input.getSample (0, offset + i));
        ASSERT_EQ (samples[size_t (2 * i + 1)], input.getSample (1, offset + i));
    }
}
} // namespace kestrelix::test

namespace kestrelix::test
{
// The host re-prepares again and again at alternating rates while the
// network thread streams and talkback keeps arriving: the ring and the
// talkback FIFO are reset under the other thread's feet (run under TSan).
TEST (SenderProcessor, RepreparingWhileStreamingAndTalkingIsSafe)
{
    KestrelixProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    const auto port = processor.getNetworkSender().getBoundPort();
    LoopbackPeer listener;
    listener.send (port, "KEEP");
    ASSERT_TRUE (eventually ([&]
                             { return processor.getNetworkSender().getSubscriberCount() == 1; }));

    std::atomic<bool> done { false };
    // Sends a 128-frame talkback packet at 44100 Hz about every half millisecond with a rising
    // sequence number, whatever rate the processor is prepared at.
    std::thread talker ([&]
                        {
        std::vector<float> voice (128, 0.2f);
        std::vector<uint8_t> packet (kTalkPacketBytes);
        for (uint32_t sequence = 0; ! done.load(); ++sequence)
        {
            buildPacket (makeTalkHeader (44100.0, sequence, 128), voice.data(), nullptr, packet.data());
            listener.send (port, packet);
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        } });

    const auto input = testSignal (2, 256, 48000.0);
    juce::MidiBuffer midi;
    bool finite = true;
    // Sixty rounds alternate 44100 and 96000 Hz, with a 512 prepare every third round and 20
    // blocks each. Every output sample must be finite and below 2 in magnitude.
    for (int round = 0; round < 60; ++round)
    {
        const auto rate = round % 2 == 0 ? 44100.0 : 96000.0;
        processor.prepareToPlay (rate, round % 3 == 0 ? 512 : 256);
        for (int b = 0; b < 20; ++b)
        {
            // A fresh copy each block, so every block starts from the same input.
            auto block = input;
            processor.processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    finite = finite && std::isfinite (block.getSample (ch, i)) && std::abs (block.getSample (ch, i)) < 2.0f;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    // A few blocks at the last rate: under load the network thread may take
    // up a reset only after the prepare storm, and must then stream again.
    for (int b = 0; b < 40; ++b)
    {
        auto block = input;
        processor.processBlock (block, midi);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    // Stopped only after the last blocks, so talkback kept arriving throughout.
    done = true;
    talker.join();
    EXPECT_TRUE (finite);

    const auto packets = listener.collect (100);
    ASSERT_FALSE (packets.empty());
    for (const auto& datagram : packets)
    {
        StreamPacketHeader header;
        std::vector<float> samples (2 * kMaxAudioFrames);
        // Only audio packets are checked; any other datagram is skipped.
        if (datagram.size() < 4 || std::memcmp (datagram.data(), "AUD0", 4) != 0)
            continue;
        ASSERT_TRUE (readAudioPacket (datagram.data(), datagram.size(), nullptr, header, samples.data()));
        // 48000 Hz is allowed as well, being the rate of the first prepare, whose packets may
        // still be among those collected.
        EXPECT_TRUE (header.sampleRate == 44100u || header.sampleRate == 96000u || header.sampleRate == 48000u);
    }
}
} // namespace kestrelix::test
