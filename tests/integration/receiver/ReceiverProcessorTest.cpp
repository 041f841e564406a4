// The Receiver's processor without a host: its rate tables, the copy and
// resample paths fed over a real session, mono output, the scope, the saved
// state, and no allocation on the audio thread.

#include "AllocationGuard.h"
#include "ProcessorRig.h"

#include "receiver/ReceiverProcessor.h"
#include "receiver/ReceiverState.h"

#include "common/protocol/StreamPacket.h"
#include "platform/linux/UdpSocket.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cmath>
#include <vector>

using namespace kestrelix;

TEST (ReceiverProcessorTables, JitterTarget)
{
    struct Row
    {
        double latencyMs, senderRate;
        int frames;
    };
    // Each row expects latency times Sender rate in frames, with a floor of 256. For example, 300
    // ms at 48 kHz is 0.3 × 48000 = 14400, while 64 ms at 2 kHz would be 128 and comes out as 256.
    // 64.3 ms at 4 kHz is 257.2 and gives 257. A NaN latency also lands on the 256 floor.
    const Row rows[] = {
        { 300, 48000, 14400 },
        { 64, 2000, 256 },
        { 64, 48000, 3072 },
        { 250, 44100, 11025 },
        { 1000, 384000, 384000 },
        { 64, 4000, 256 },
        { 64.3, 4000, 257 },
        { std::nan (""), 48000, 256 },
    };
    for (const auto& r : rows)
        EXPECT_EQ (ReceiverProcessor::jitterTargetFor (r.latencyMs, r.senderRate), r.frames) << r.latencyMs << " ms at " << r.senderRate;
}

TEST (ReceiverProcessorTables, CopyOrResample)
{
    struct Row
    {
        double sender, host;
        bool copy;
    };
    // Rates a fraction of a hertz apart still copy: 0.3 above and 0.4 below do, while 0.5 above
    // already resamples. A host rate of 0 falls back to the copy path.
    const Row rows[] = {
        { 48000, 48000, true },
        { 48000, 48000.3, true },
        { 48000, 47999.6, true },
        { 48000, 48000.5, false },
        { 44100, 48000, false },
        { 48000, 0, true },
        { 96000, 48000, false },
    };
    for (const auto& r : rows)
        EXPECT_EQ (ReceiverProcessor::usesCopyPath (r.sender, r.host), r.copy) << r.sender << " into " << r.host;
}

TEST (ReceiverState, Version2BytesAreExact)
{
    juce::MemoryBlock block;
    // The junk bytes must be gone afterwards, so the exact size comparison also proves write()
    // replaced the block's contents.
    block.append ("junk", 4); // replaced, not appended to
    ReceiverState::write (block, 500.0f, "kvoxa-abcdefgh@relay.example:4242");

    // Eight fixed header bytes come first, then the address text byte for byte, then a single zero
    // terminator.
    std::vector<uint8_t> expected { 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xfa, 0x43 };
    for (char c : std::string ("kvoxa-abcdefgh@relay.example:4242"))
        expected.push_back (static_cast<uint8_t> (c));
    expected.push_back (0);

    // The size is checked first so the memcmp that follows never reads past the end of either
    // buffer.
    ASSERT_EQ (block.getSize(), expected.size());
    EXPECT_EQ (std::memcmp (block.getData(), expected.data(), expected.size()), 0);
}

TEST (ReceiverState, ReadTable)
{
    // Taking ints lets byte values above 127, such as 0xff, be written without narrowing errors in
    // the braced lists.
    auto bytes = [] (std::initializer_list<int> list)
    {
        std::vector<char> v;
        for (int b : list)
            v.push_back (static_cast<char> (b));
        return v;
    };
    // A valid version-2 header followed by 5000 address characters; the row expects the latency
    // kept and the address rejected.
    std::vector<char> longAddress = bytes ({ 2, 0, 0, 0, 0, 0, 0xfa, 0x43 });
    longAddress.insert (longAddress.end(), 5000, 'a');
    longAddress.push_back (0);

    struct Row
    {
        const char* name;
        std::vector<char> data;
        std::optional<float> latency;
        std::optional<juce::String> address;
    };
    // Latency and address are judged separately: a bad latency still lets the address through, and
    // a bad address still keeps the latency. Version 0, a negative version, or input too short for
    // the latency yields neither. Version 1 yields only the latency.
    const Row rows[] = {
        { "empty", {}, std::nullopt, std::nullopt },
        { "version 0", bytes ({ 0, 0, 0, 0, 0, 0, 0xfa, 0x43 }), std::nullopt, std::nullopt },
        { "negative version", bytes ({ 0xff, 0xff, 0xff, 0xff, 0, 0, 0xfa, 0x43, 'a', 0 }), std::nullopt, std::nullopt },
        { "version 1 keeps the address", bytes ({ 1, 0, 0, 0, 0, 0, 0xfa, 0x43, 'a', 0 }), 500.0f, std::nullopt },
        { "version 2", bytes ({ 2, 0, 0, 0, 0, 0, 0xfa, 0x43, 'h', ':', '1', 0 }), 500.0f, juce::String ("h:1") },
        { "version 2, no terminator", bytes ({ 2, 0, 0, 0, 0, 0, 0xfa, 0x43, 'h' }), 500.0f, juce::String ("h") },
        { "version only", bytes ({ 2, 0, 0, 0 }), std::nullopt, std::nullopt },
        { "NaN latency is ignored", bytes ({ 2, 0, 0, 0, 0, 0, 0xc0, 0x7f, 'h', 0 }), std::nullopt, juce::String ("h") },
        { "infinite latency is ignored", bytes ({ 2, 0, 0, 0, 0, 0, 0x80, 0x7f, 'h', 0 }), std::nullopt, juce::String ("h") },
        { "malformed UTF-8 address", bytes ({ 2, 0, 0, 0, 0, 0, 0xfa, 0x43, 0xff, 0xfe, 0 }), 500.0f, std::nullopt },
        { "overlong address", longAddress, 500.0f, std::nullopt },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto state = ReceiverState::read (row.data.data(), static_cast<int> (row.data.size()));
        EXPECT_EQ (state.latencyMs, row.latency);
        EXPECT_EQ (state.lastAddress, row.address);
    }
}

namespace
{
// The shared rig with a Sender that plays a 1 kHz sine.
using Rig = test::ProcessorRig;

// Frequency from the spacing of upward zero crossings.
double measuredFrequency (const std::vector<float>& signal, double rate)
{
    // Crossing positions are never negative, so -1 marks that no crossing has been seen yet.
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < signal.size(); ++i)
    {
        if (signal[i - 1] < 0.0f && signal[i] >= 0.0f)
        {
            const auto before = static_cast<double> (signal[i - 1]);
            // Linear interpolation between the two samples. With -0.2 then 0.6, the crossing sits
            // 0.2 / 0.8 = 0.25 of a sample after i - 1.
            const double at = static_cast<double> (i - 1) + before / (before - static_cast<double> (signal[i]));
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    // n crossings span n - 1 periods; for example, 11 crossings 480 samples apart at 48 kHz give
    // 10 × 48000 / 480 = 1000 Hz. Fewer than two crossings give no period, so 0 is returned.
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}
} // namespace

TEST (ReceiverProcessorAudio, PlaysTheSenderAtTheDawRateWithoutAllocating)
{
    struct Row
    {
        double senderRate, hostRate;
        int block, channels;
    };
    const Row rows[] = {
        { 48000, 48000, 128, 2 },
        { 44100, 48000, 512, 2 },
        { 48000, 44100, 256, 2 },
        { 96000, 48000, 1024, 2 },
        { 48000, 96000, 32, 2 },
        { 44100, 48000, 480, 1 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::to_string (row.senderRate) + " into " + std::to_string (row.hostRate) + ", block "
                      + std::to_string (row.block) + ", channels " + std::to_string (row.channels));
        Rig rig (row.hostRate, row.block, row.channels);
        juce::AudioBuffer<float> buffer (row.channels, row.block);
        juce::MidiBuffer midi;
        std::vector<float> left, right;
        // Half a second of host blocks, truncated; 48 kHz in 128-frame blocks gives 187.
        const int blocks = static_cast<int> (0.5 * row.hostRate / row.block);
        size_t allocations = 0;

        // For example, at 48 kHz this is 37 + 1 = 38 packets, or 4864 frames, comfortably above
        // the 3072-frame target.
        rig.send (row.senderRate, static_cast<int> (0.1 * row.senderRate / 128) + 1); // primes the 64 ms target
        for (int b = 0; b < blocks; ++b)
        {
            // Keep the Sender ahead by the block's worth of frames.
            const double due = (b + 1) * row.block * row.senderRate / row.hostRate + 0.1 * row.senderRate;
            // The max keeps the packet count at zero whenever the Sender is already ahead of what
            // is due.
            rig.send (row.senderRate, static_cast<int> (std::ceil (std::max (0.0, (due - static_cast<double> (rig.frame)) / 128.0))));

            buffer.clear();
            {
                const auto counted = test::AllocationGuard::countAllocations ([&]
                                                                              { rig.processor.processBlock (buffer, midi); });
                // The first block's count is left out; every later block must allocate nothing.
                if (b > 0)
                    allocations += counted;
            }
            for (int i = 0; i < row.block; ++i)
            {
                left.push_back (buffer.getSample (0, i));
                // Reading channel channels - 1 makes both vectors read channel 0 when the output
                // is mono, which is what the equality check below relies on.
                right.push_back (buffer.getSample (row.channels - 1, i));
            }
        }

        EXPECT_EQ (allocations, 0u);
        for (float s : left)
            ASSERT_TRUE (std::isfinite (s));
        // The first four blocks are dropped so the frequency is measured only on later output.
        const std::vector<float> steady (left.begin() + row.block * 4, left.end());
        EXPECT_NEAR (measuredFrequency (steady, row.hostRate), 1000.0, 1.0); // within 0.1%
        if (row.channels == 1)
        {
            EXPECT_EQ (left, right); // the one channel is the Sender's left
        }
        else
        {
            // The rig's Sender puts -left on the right channel, so both paths must keep the
            // channels exact mirrors of each other.
            for (size_t i = 0; i < left.size(); ++i)
                ASSERT_FLOAT_EQ (right[i], -left[i]);
        }
        if (row.senderRate == row.hostRate)
        {
            // The target is 64 ms at 48 kHz: 0.064 × 48000 = 3072 frames.
            EXPECT_EQ (rig.processor.getEngine().getJitter().getTarget(), 3072);
        }
    }
}

TEST (ReceiverProcessorAudio, CopyPathPassesSamplesUnchanged)
{
    Rig rig (48000, 128, 2);
    rig.send (48000, 30); // 3840 frames > the 3072-frame target
    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    rig.processor.processBlock (buffer, midi);
    // Playback starts at the target: the 768 oldest frames are skipped.
    for (int i = 0; i < 128; ++i)
    {
        const auto v = static_cast<float> (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (768 + i) / 48000.0));
        // Exact equality: the copy path must reproduce the sine the rig computed from the same
        // expression, bit for bit.
        ASSERT_EQ (buffer.getSample (0, i), v) << i;
        ASSERT_EQ (buffer.getSample (1, i), -v) << i;
    }
}

TEST (ReceiverProcessorAudio, SilentWithoutASession)
{
    juce::ScopedJuceInitialiser_GUI init;
    ReceiverProcessor processor (false);
    processor.prepareToPlay (48000, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.7f, 256);
    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
    float scope[512];
    processor.readScope (scope, 512);
    for (float s : scope)
        EXPECT_EQ (s, 0.0f);
}

TEST (ReceiverProcessorAudio, StateRoundTripsThroughTheProcessor)
{
    juce::ScopedJuceInitialiser_GUI init;
    ReceiverProcessor saved (false);
    saved.getLatency().setValueNotifyingHost (saved.getLatency().convertTo0to1 (777.0f));
    saved.connectToAddress ("10.0.0.9", 5000, "kvoxa-abcdefgh");
    // The last address is taken from the earlier connect, so it survives the disconnect and is
    // what gets saved.
    saved.disconnectFromSender();
    juce::MemoryBlock block;
    saved.getStateInformation (block);

    ReceiverProcessor restored (false);
    restored.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (restored.getLatency().get(), 777.0f);
    // The saved address joins code, host and port as code@host:port.
    EXPECT_EQ (restored.getLastAddress(), juce::String ("kvoxa-abcdefgh@10.0.0.9:5000"));
    EXPECT_FALSE (restored.getEngine().isThreadRunning()); // restoring never connects
}

TEST (AllocationGuard, CountsAnAllocationOnTheArmedThread)
{
    test::AllocationGuard guard;
    std::vector<float> grown (guard.allocations() + 100); // a size the compiler cannot know
    // allocations() is still 0 when the size is computed, so the vector holds 100 floats from
    // exactly one allocation.
    EXPECT_EQ (guard.allocations(), 1u);
    EXPECT_EQ (grown.size(), 100u);
}
