/*
 * Tests the microphone capture callback. Inputs are averaged into a mono block that goes to
 * onBlock with the device's rate, each non-null output is zeroed, and a peak level is kept that
 * another thread may read. A fake device supplies only the rate and buffer sizes that
 * audioDeviceAboutToStart reads, so each test calls that first and then drives the I/O callback by
 * hand. Other tests cover the 48000 fallback rate, splitting long blocks without heap allocation,
 * and merging device names from several device types.
 */
#include "common/audio/MicCapture.h"

#include "AllocationGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kestrelix
{
namespace
{
    // A device that only reports a rate and buffer sizes.
    class FakeDevice : public juce::AudioIODevice
    {
    public:
        // Reports a single rate and one default buffer size. sizes becomes the list of available
        // buffer sizes and is empty unless given.
        FakeDevice (double rateToReport, int bufferSize, juce::Array<int> sizes = {})
            : juce::AudioIODevice ("fake", "fake"), reportedRate (rateToReport), buffer (bufferSize),
              available (std::move (sizes))
        {
        }

        juce::StringArray getOutputChannelNames() override { return {}; }
        juce::StringArray getInputChannelNames() override { return { "1", "2" }; }
        juce::Array<double> getAvailableSampleRates() override { return { reportedRate }; }
        juce::Array<int> getAvailableBufferSizes() override { return available; }
        int getDefaultBufferSize() override { return buffer; }
        juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
        void close() override {}
        bool isOpen() override { return true; }
        void start (juce::AudioIODeviceCallback*) override {}
        void stop() override {}
        bool isPlaying() override { return false; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return buffer; }
        double getCurrentSampleRate() override { return reportedRate; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return {}; }
        // The mask 3 marks both input channels as active.
        juce::BigInteger getActiveInputChannels() const override { return 3; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

    private:
        double reportedRate;
        int buffer;
        juce::Array<int> available;
    };

    struct Received
    {
        std::vector<float> samples;
        int calls = 0;
        double rate = 0.0;
    };

    // Reserving 8192 samples ahead keeps the handler's inserts from allocating during the
    // allocation count, whose largest block is 2000 samples.
    void listen (MicCapture& mic, Received& received)
    {
        received.samples.reserve (8192);
        mic.onBlock = [&received] (const float* mono, int count, double rate)
        {
            received.samples.insert (received.samples.end(), mono, mono + count);
            ++received.calls;
            received.rate = rate;
        };
    }

    // outputs is taken by value so that a braced list of pointers can be passed straight in; the
    // context argument is left empty.
    void run (MicCapture& mic, const std::vector<const float*>& inputs, std::vector<float*> outputs, int count)
    {
        mic.audioDeviceIOCallbackWithContext (inputs.data(), int (inputs.size()), outputs.data(), int (outputs.size()),
                                              count, {});
    }

    TEST (MicCaptureCallback, MixesToMonoAndClearsTheOutputs)
    {
        const std::vector<float> a { 0.3f, -0.6f, 0.9f, 0.0f };
        const std::vector<float> b { 0.3f, 0.0f, -0.3f, 0.6f };
        struct Case
        {
            const char* name;
            std::vector<const float*> inputs;
            int count;
            bool withHandler;
            std::vector<float> mono; // empty: the handler is not called
            float peak;
        };
        // Null inputs still count toward the divisor. With three inputs the first samples of a and
        // b sum to 0.6, which divides by 3 to 0.2, while two inputs give 0.6 / 2 = 0.3.
        const Case cases[] = {
            { "three inputs, one null", { a.data(), nullptr, b.data() }, 4, true, { 0.2f, -0.2f, 0.2f, 0.2f }, 0.2f },
            { "one input", { a.data() }, 4, true, a, 0.9f },
            { "two inputs", { a.data(), b.data() }, 3, true, { 0.3f, -0.3f, 0.3f }, 0.3f },
            { "no handler", { a.data() }, 4, false, {}, 0.0f },
            { "no inputs", {}, 4, true, {}, 0.0f },
            { "no samples", { a.data() }, 0, true, {}, 0.0f },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            MicCapture mic;
            FakeDevice device (44100.0, 64);
            mic.audioDeviceAboutToStart (&device);
            Received received;
            if (c.withHandler)
            {
                listen (mic, received);
            }

            std::vector<float> left (4, 0.5f), right (4, -0.5f);
            // Outputs start at ±0.5 and one of them is null, so the checks show that each non-null
            // output is zeroed for count samples even with no handler or no input.
            run (mic, c.inputs, { left.data(), nullptr, right.data() }, c.count);

            for (int i = 0; i < c.count; ++i)
            {
                EXPECT_EQ (left[size_t (i)], 0.0f);
                EXPECT_EQ (right[size_t (i)], 0.0f);
            }
            ASSERT_EQ (received.samples.size(), c.mono.size());
            for (size_t i = 0; i < c.mono.size(); ++i)
                EXPECT_NEAR (received.samples[i], c.mono[i], 1e-6f) << i;
            if (! c.mono.empty())
            {
                EXPECT_EQ (received.rate, 44100.0);
            }
            // With no handler, no inputs or no samples the peak stays at 0; otherwise it is the
            // largest magnitude in the mono mix.
            EXPECT_NEAR (mic.getPeak(), c.peak, 1e-6f);
        }
    }

    TEST (MicCaptureCallback, RateOfTheStartedDevice)
    {
        struct Case
        {
            const char* name;
            std::unique_ptr<FakeDevice> device;
            double rate;
        };
        // A rate of zero or below, or no device at all, leaves the 48000 default in place.
        Case cases[] = {
            { "44.1 kHz", std::make_unique<FakeDevice> (44100.0, 128), 44100.0 },
            { "96 kHz", std::make_unique<FakeDevice> (96000.0, 128), 96000.0 },
            { "rate 0", std::make_unique<FakeDevice> (0.0, 128), 48000.0 },
            { "negative rate", std::make_unique<FakeDevice> (-1.0, 128), 48000.0 },
            { "no device", nullptr, 48000.0 },
        };
        for (auto& c : cases)
        {
            MicCapture mic;
            EXPECT_EQ (mic.getRate(), 48000.0);
            mic.audioDeviceAboutToStart (c.device.get());
            EXPECT_EQ (mic.getRate(), c.rate) << c.name;
        }
    }

    // The device thread may deliver any block up to the device's largest size,
    // or (a misbehaving driver) more: neither allocates, and every sample is
    // handed on in order.
    TEST (MicCaptureCallback, NeverAllocatesOnTheDeviceThread)
    {
        MicCapture mic;
        // The largest available size is 512, so blocks of 256, 512 and 2000 samples test a block
        // that fits, one that matches exactly and one that is too long.
        FakeDevice device (48000.0, 256, { 64, 128, 256, 512 });
        mic.audioDeviceAboutToStart (&device);
        Received received;
        listen (mic, received);

        std::vector<float> input (2000);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = float (i % 97) / 97.0f - 0.5f;
        // The other values stay within ±0.5, so this sample, reached only by the 2000-sample
        // block, sets the final peak to 0.99.
        input[1500] = -0.99f;
        std::vector<float> output (2000, 1.0f);

        for (const int count : { 256, 512, 2000 })
        {
            received.samples.clear();
            received.calls = 0;
            // Both inputs point at the same buffer, so their average equals the input exactly.
            const float* inputs[] = { input.data(), input.data() };
            float* outputs[] = { output.data() };
            const auto allocations = test::AllocationGuard::countAllocations (
                [&]
                { mic.audioDeviceIOCallbackWithContext (inputs, 2, outputs, 1, count, {}); });
            EXPECT_EQ (allocations, 0u) << count;
            ASSERT_EQ (received.samples.size(), size_t (count));
            for (size_t i = 0; i < size_t (count); ++i)
                ASSERT_FLOAT_EQ (received.samples[i], input[i]) << i;
            // A block of 2000 samples must arrive in (2000 + 511) / 512 = 4 calls.
            EXPECT_EQ (received.calls, (count + 511) / 512) << "pieces no longer than the largest device block";
        }
        EXPECT_FLOAT_EQ (mic.getPeak(), 0.99f);
    }

    // Read by the editor's timer while the device thread writes it.
    TEST (MicCapturePeak, ReadWhileTheDeviceThreadWritesIt)
    {
        MicCapture mic;
        FakeDevice device (48000.0, 64);
        mic.audioDeviceAboutToStart (&device);
        mic.onBlock = [] (const float*, int, double) {};

        // Blocks alternate between two constant levels, so every peak read must be 0, 0.25 or
        // 0.75; a torn value would show up as anything else.
        const std::vector<float> quiet (64, 0.25f), loud (64, -0.75f);
        std::atomic<bool> stop { false };
        std::thread deviceThread ([&]
                                  {
        std::vector<float> output (64);
        for (int block = 0; ! stop.load(); ++block)
            run (mic, { (block % 2 == 0 ? quiet : loud).data() }, { output.data() }, 64); });
        for (int read = 0; read < 20000; ++read)
        {
            const auto peak = mic.getPeak();
            ASSERT_TRUE (peak == 0.0f || peak == 0.25f || peak == 0.75f) << peak;
        }
        stop = true;
        deviceThread.join();
    }

    TEST (MicCaptureDevices, MergedNamesKeepTheFirstSpellingAndDropBlanks)
    {
        struct Case
        {
            const char* name;
            juce::Array<juce::StringArray> perType;
            juce::StringArray expected;
        };
        // Names are compared without regard to case. Blank or whitespace-only names are dropped,
        // the first spelling seen wins, and names keep the order in which they first appear.
        const Case cases[] = {
            { "same name in two types, different case",
              { juce::StringArray { "USB Mic", "Built-in" }, juce::StringArray { "usb mic", "Headset" } },
              { "USB Mic", "Built-in", "Headset" } },
            { "blank and empty names", { juce::StringArray { "", "  ", "Line In", "\t" } }, { "Line In" } },
            { "duplicates inside one type", { juce::StringArray { "A", "B", "a", "b", "C" } }, { "A", "B", "C" } },
            { "no types", {}, {} },
            { "types without devices", { juce::StringArray {}, juce::StringArray {} }, {} },
        };
        for (const auto& c : cases)
            EXPECT_EQ (MicCapture::mergeDeviceNames (c.perType), c.expected) << c.name;
    }
} // namespace
} // namespace kestrelix
