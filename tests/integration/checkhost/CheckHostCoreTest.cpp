// The check host's own parts: its command line refuses bad input before any
// plug-in is loaded, the renderer hands every frame to the processor exactly
// once whatever the block pattern and catches non-finite output, and the WAV
// round trip and comparison are exact to the bit.

#include "CheckHostOptions.h"
#include "OfflineRenderer.h"
#include "ScriptedProcessor.h"
#include "TestSignal.h"
#include "WavFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

using namespace kestrelix;

TEST (CheckHostOptions, RefusesBadArguments)
{
    const char* rows[] = {
        "--plugin",                                // missing value
        "--plugin a.vst3 --out o.wav --rate 4000", // rate too low
        "--plugin a.vst3 --out o.wav --rate 1e9",  // rate too high
        "--plugin a.vst3 --out o.wav --rate nan",  // not a number
        "--plugin a.vst3 --out o.wav --block 0",
        "--plugin a.vst3 --out o.wav --block 9000",
        "--plugin a.vst3 --out o.wav --block 12abc",
        "--plugin a.vst3 --out o.wav --block 99999999999",
        "--plugin a.vst3 --out o.wav --seconds 0",
        "--plugin a.vst3 --out o.wav --seconds 61",
        "--plugin a.vst3 --out o.wav --seconds -1",
        "--plugin a.vst3 --out o.wav --param stream",     // no value
        "--plugin a.vst3 --out o.wav --param =0.5",       // no id
        "--plugin a.vst3 --out o.wav --param stream=1.5", // not normalised
        "--plugin a.vst3 --out o.wav --param stream=on",
        "--plugin a.vst3 --out o.wav --max-abs -1",
        "--plugin a.vst3 --out o.wav --frobnicate 1",
        "--plugin a.vst3",                              // process needs --out
        "--out o.wav",                                  // process needs --plugin
        "--info",                                       // info needs --plugin
        "--compare a.wav",                              // two files
        "--plugin a.vst3 --info --compare a.wav b.wav", // two modes
    };

    for (const auto* row : rows)
    {
        // `fromTokens` with quote preservation off splits the row on whitespace alone, so each row
        // is seen exactly as the flags and values a shell would pass.
        const auto parsed = CheckHostOptions::parse (juce::StringArray::fromTokens (row, false));
        // Streaming the row into each expectation names the offending command line when a row is
        // wrongly accepted or fails without a message.
        EXPECT_FALSE (parsed.ok) << row;
        EXPECT_TRUE (parsed.error.isNotEmpty()) << row;
    }
}

TEST (CheckHostOptions, ReadsAProcessRun)
{
    // One command line that sets every process-mode option at once, including `--max-abs 0`, a
    // zero that must be kept as a real limit rather than read as no limit.
    const auto parsed = CheckHostOptions::parse (juce::StringArray::fromTokens (
        "--plugin a.lv2 --out o.wav --rate 96000 --block 64 --irregular --seconds 0.5 --param stream=0 --param buffer=0.25 --max-abs 0",
        false));

    ASSERT_TRUE (parsed.ok) << parsed.error;
    const auto& options = parsed.options;
    EXPECT_EQ (options.mode, CheckHostOptions::Mode::process);
    EXPECT_EQ (options.plugin.getFileName(), "a.lv2");
    EXPECT_EQ (options.sampleRate, 96000.0);
    EXPECT_EQ (options.blockSize, 64);
    EXPECT_TRUE (options.irregularBlocks);
    EXPECT_EQ (options.seconds, 0.5);
    // `maxAbs` is optional, so `has_value()` separates a given zero from an option never passed.
    ASSERT_TRUE (options.maxAbs.has_value());
    EXPECT_EQ (*options.maxAbs, 0.0f);
    // The parameters keep their command-line order: index 1 is the second `--param`,
    // `buffer=0.25`.
    ASSERT_EQ (options.parameters.size(), 2u);
    EXPECT_EQ (options.parameters[1].id, "buffer");
    EXPECT_EQ (options.parameters[1].normalisedValue, 0.25f);
}

using kestrelix::test::ScriptedProcessor;

TEST (OfflineRenderer, EveryFrameOnceInOrderWhateverTheBlocks)
{
    struct Row
    {
        int frames, block;
        bool irregular;
    };
    // The rows cover a length that is not a multiple of the block (1000 by 32 leaves 8), a block
    // larger than the whole run (1000 by 1024, 7 by 512), irregular blocks over an odd length, and
    // single-frame blocks.
    const Row rows[] = { { 1000, 32, false }, { 1000, 1024, false }, { 4099, 512, true }, { 7, 512, true }, { 3000, 1, false } };

    for (const auto& row : rows)
    {
        // Writes a running frame counter: a skipped, repeated or reordered
        // frame shows in the output.
        float counter = 0.0f;
        // `counter` lives outside the processor and grows by one per frame across all calls. Frame
        // f therefore gets exactly f added only when every frame arrives once and in order.
        ScriptedProcessor counting ([&counter] (juce::AudioBuffer<float>& buffer)
                                    {
            for (int frame = 0; frame < buffer.getNumSamples(); ++frame, counter += 1.0f)
                for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                    buffer.setSample (channel, frame, buffer.getSample (channel, frame) + counter); });

        // The input is kept so the expected output can be rebuilt as input plus frame index.
        const auto input = TestSignal::tone (2, row.frames, 48000.0);
        const auto result = OfflineRenderer::render (counting, input, row.frames, 48000.0, row.block, row.irregular);

        ASSERT_EQ (result.output.getNumSamples(), row.frames);
        // The announced maximum must equal the configured block even when that block exceeds the
        // frame count. The largest buffer actually passed may only be smaller or equal.
        EXPECT_EQ (counting.maxBlockSeen, row.block);
        EXPECT_LE (counting.largestBlock, row.block);
        EXPECT_TRUE (result.finite);

        for (int channel = 0; channel < 2; ++channel)
            for (int frame = 0; frame < row.frames; ++frame)
                ASSERT_EQ (result.output.getSample (channel, frame), input.getSample (channel, frame) + (float) frame)
                    << row.frames << " frames, block " << row.block << (row.irregular ? " irregular" : "");
    }
}

TEST (OfflineRenderer, IrregularBlocksStayWithinLimits)
{
    for (const int maxBlock : { 1, 2, 3, 32, 1024, 8192 })
    {
        // With a maximum of 1 the only legal size is 1, so no variation is demanded there.
        bool varied = maxBlock == 1;
        for (int index = 0; index < 64; ++index)
        {
            // Each block size is asked for by index alone, and every one must lie in
            // 1..`maxBlock`. Over 64 indices at least one must differ from the maximum.
            const int size = OfflineRenderer::blockSizeAt (index, maxBlock, true);
            ASSERT_GE (size, 1);
            ASSERT_LE (size, maxBlock);
            varied = varied || size != maxBlock;
        }
        EXPECT_TRUE (varied) << maxBlock;
    }
}

TEST (OfflineRenderer, ReportsNonFiniteOutput)
{
    // A NaN and a negative infinity are both tried, so the check cannot rely on only one kind of
    // non-finite value.
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity() })
    {
        int calls = 0;
        // With fixed blocks of 100, calls 1 to 4 start at frames 0, 100, 200 and 300. Writing the
        // fourth call's sample 0 on channel 1 therefore lands at frame 300.
        ScriptedProcessor faulty ([&calls, bad] (juce::AudioBuffer<float>& buffer)
                                  {
            if (++calls == 4)
                buffer.setSample (1, 0, bad); });

        const auto result = OfflineRenderer::render (faulty, TestSignal::tone (2, 1000, 44100.0), 1000, 44100.0, 100, false);
        EXPECT_FALSE (result.finite);
        EXPECT_EQ (result.firstNonFinite, "channel 1 frame 300");
        // The tone's own peak is below 1, so a peak under 1 shows the bad sample was excluded
        // rather than absorbed.
        EXPECT_LT (result.maxAbs, 1.0f) << "non-finite samples are left out of the peak";
    }
}

TEST (WavFiles, FloatRoundTripAndComparisonAreBitExact)
{
    const juce::TemporaryFile file (".wav");
    WavFiles::Audio written { TestSignal::tone (2, 4801, 48000.0), 48000.0 };
    // -0.0 equals 0.0 under `==`, so its survival and the later sign check prove the comparison is
    // bitwise.
    written.samples.setSample (0, 10, -0.0f);
    written.samples.setSample (1, 20, 1.0e-30f); // denormal-range values survive too

    juce::String error;
    ASSERT_TRUE (WavFiles::writeFloat (file.getFile(), written, error)) << error;
    const auto read = WavFiles::read (file.getFile());
    ASSERT_TRUE (read.ok) << read.error;
    EXPECT_TRUE (WavFiles::compare (written, read.audio).identical) << WavFiles::compare (written, read.audio).difference;

    auto changed = read.audio;
    const float sample = changed.samples.getSample (1, 4000);
    // `nextafter` toward 2.0 moves the sample by one unit in the last place, the smallest change a
    // float can show.
    changed.samples.setSample (1, 4000, std::nextafter (sample, 2.0f));
    const auto comparison = WavFiles::compare (read.audio, changed);
    EXPECT_FALSE (comparison.identical);
    // The difference report starts with the first differing position.
    EXPECT_TRUE (comparison.difference.startsWith ("channel 1 frame 4000")) << comparison.difference;

    auto zeroSign = read.audio;
    zeroSign.samples.setSample (0, 10, 0.0f);
    EXPECT_FALSE (WavFiles::compare (read.audio, zeroSign).identical);
}

TEST (WavFiles, RefusesFilesThatAreNotUsableAudio)
{
    const juce::TemporaryFile file (".wav");

    const auto writeBytes = [&file] (const void* data, size_t size)
    {
        file.getFile().replaceWithData (data, size);
    };

    const char text[] = "not audio at all";
    // `sizeof` includes the terminating null, so the file holds 17 bytes of text that is not a
    // WAV.
    writeBytes (text, sizeof (text));
    EXPECT_FALSE (WavFiles::read (file.getFile()).ok);

    writeBytes ("", 0);
    EXPECT_FALSE (WavFiles::read (file.getFile()).ok);

    // A WAV header that declares no frames at all.
    juce::String error;
    // A zero-frame buffer can be written, but reading it back must still be refused as unusable.
    WavFiles::Audio empty { juce::AudioBuffer<float> (2, 0), 48000.0 };
    ASSERT_TRUE (WavFiles::writeFloat (file.getFile(), empty, error)) << error;
    EXPECT_FALSE (WavFiles::read (file.getFile()).ok);

    // A path that does not exist must give a failed read.
    EXPECT_FALSE (WavFiles::read (file.getFile().getSiblingFile ("does-not-exist.wav")).ok);
}
