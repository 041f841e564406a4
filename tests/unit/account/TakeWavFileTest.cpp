/*
 * Tests a writer that saves an interleaved float stereo take as a 24-bit PCM WAV file. The file
 * goes in a given folder, under a name that must not already exist, with mode 0600, and is removed
 * when the object is destroyed. Each written file is taken apart by WavBytes and compared sample
 * by sample with expected24, so the checks do not rely on JUCE's reader. Other cases plant links
 * and old files under the names the writer would pick, and check that every failure leaves nothing
 * behind. The last case checks that ExclusiveFileStream refuses an existing file and can seek back
 * to rewrite earlier bytes.
 */
#include "WavBytes.h"

#include "common/account/ExclusiveFileStream.h"
#include "common/account/TakeWavFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <limits>

using kestrelix::ExclusiveFileStream;
using kestrelix::TakeWavFile;
using kestrelix::test::WavBytes;

namespace
{
struct TempFolder
{
    juce::File root = juce::File::createTempFile ("take-wav");
    TempFolder() { root.createDirectory(); }
    ~TempFolder() { root.deleteRecursively(); }
    // Counts files and folders alike, so a leftover of either kind shows up.
    int count() const { return root.getNumberOfChildFiles (juce::File::findFilesAndDirectories); }
};

// lstat reports a symbolic link itself rather than its target, so the mode seen belongs to the
// name the writer created.
int modeOf (const juce::File& f)
{
    struct stat st
    {
    };
    ::lstat (f.getFullPathName().toRawUTF8(), &st);
    return (int) (st.st_mode & 0777);
}

// Edges of the conversion, then a ramp long enough to cross block borders.
std::vector<float> takeSamples (size_t frames)
{
    // The first sixteen values cover zero, halves, the ±1 limits, values beyond them, both
    // infinities, NaN, tiny values, the largest floats below 1, and one 24-bit step (2^-23). Every
    // later value follows a sine scaled by 1.2, so the ramp keeps crossing the clipping limits.
    const float edges[] = { 0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -3.0f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), 1.0e-7f, -1.0e-7f,
                            0.99999994f, -0.99999994f, 0.25f, 1.0f / 8388608.0f };
    // Holds two values per frame, left then right; with one frame only the first two edge values
    // are used.
    std::vector<float> samples (2 * frames);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = i < std::size (edges) ? edges[i] : float (std::sin (double (i) * 0.001) * 1.2);
    return samples;
}
} // namespace

TEST (TakeWavFile, HoldsExactlyTheClippedSamplesAs24BitStereo)
{
    TempFolder temp;
    // Frame counts of 1, 8, exactly one block and two blocks plus 5 cover a short single block, a
    // full block and a partial last block.
    for (const uint64_t frames : { (uint64_t) 1, (uint64_t) 8, (uint64_t) TakeWavFile::blockFrames,
                                   (uint64_t) (2 * TakeWavFile::blockFrames + 5) })
    {
        SCOPED_TRACE (frames);
        const auto samples = takeSamples (frames);
        juce::MemoryBlock bytes;
        {
            // The writer lives only inside this block, so its file is read while it exists and is
            // removed when the block ends.
            TakeWavFile wav (temp.root);
            ASSERT_EQ (wav.write (samples.data(), frames, 44100.0), TakeWavFile::Outcome::Written);
            ASSERT_TRUE (wav.getFile().loadFileAsData (bytes));
        }

        const auto parsed = WavBytes::parse (bytes);
        ASSERT_TRUE (parsed.ok);
        EXPECT_EQ (parsed.channels, 2);
        EXPECT_EQ (parsed.bits, 24);
        EXPECT_EQ (parsed.sampleRate, 44100u);
        // Either the plain PCM tag or the extensible tag with an integer PCM sub-format is
        // accepted.
        EXPECT_TRUE (parsed.formatTag == 1 || (parsed.formatTag == 0xfffe && parsed.subFormatTag == 1))
            << "integer PCM, got format " << parsed.formatTag;
        // Only format, data and padding chunks may appear, so no metadata is written alongside the
        // samples.
        for (const auto& chunk : parsed.chunks)
            EXPECT_TRUE (chunk == "fmt " || chunk == "data" || chunk == "JUNK") << "metadata chunk " << chunk;

        ASSERT_EQ (parsed.samples.size(), samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ (parsed.samples[i], WavBytes::expected24 (samples[i])) << "sample " << i << " = " << samples[i];
    }
    EXPECT_EQ (temp.count(), 0) << "each file goes with its object";
}

TEST (TakeWavFile, NameModeAndRemoval)
{
    TempFolder temp;
    const auto samples = takeSamples (100);
    juce::File written;
    {
        TakeWavFile wav (temp.root);
        ASSERT_EQ (wav.write (samples.data(), 100, 48000.0), TakeWavFile::Outcome::Written);
        written = wav.getFile();
        // The name is a fixed prefix and a run of decimal digits, the same pattern the next test
        // parses back as a tick.
        EXPECT_TRUE (written.getFileName().matchesWildcard ("kestrelix-listen-*.wav", false));
        EXPECT_TRUE (written.getFileNameWithoutExtension().fromLastOccurrenceOf ("-", false, false).containsOnly ("0123456789"));
        EXPECT_EQ (modeOf (written), 0600);
    }
    EXPECT_FALSE (written.exists());
}

// Whatever waits under the names it would use (a link to another file, an
// old take) is never opened, followed or appended to.
TEST (TakeWavFile, NeverWritesThroughWhatIsAlreadyThere)
{
    TempFolder temp;
    const auto victim = temp.root.getChildFile ("victim.txt");
    ASSERT_TRUE (victim.replaceWithText ("keep me"));

    // Names for the next 20 millisecond ticks from now are planted, alternating links to victim
    // with plain old files, so the writer's first choices are all taken.
    const auto now = juce::Time::getMillisecondCounter();
    constexpr juce::uint32 planted = 20;
    for (juce::uint32 i = 0; i < planted; ++i)
    {
        const auto name = temp.root.getChildFile (TakeWavFile::nameFor (now + i));
        if (i % 2 == 0)
            ASSERT_EQ (::symlink (victim.getFullPathName().toRawUTF8(), name.getFullPathName().toRawUTF8()), 0);
        else
            ASSERT_TRUE (name.replaceWithText ("old"));
    }

    const auto samples = takeSamples (1000);
    {
        TakeWavFile wav (temp.root);
        ASSERT_EQ (wav.write (samples.data(), 1000, 48000.0), TakeWavFile::Outcome::Written);
        const auto tick = wav.getFile().getFileNameWithoutExtension().fromLastOccurrenceOf ("-", false, false).getLargeIntValue();
        // The chosen tick lies past every planted one, so the writer moved on from each taken name
        // instead of opening it.
        EXPECT_GE (tick, (juce::int64) now + planted);
    }

    // victim's text is unchanged, so no link was followed or written through.
    EXPECT_EQ (victim.loadFileAsString(), "keep me");
    for (juce::uint32 i = 0; i < planted; ++i)
    {
        const auto name = temp.root.getChildFile (TakeWavFile::nameFor (now + i));
        if (i % 2 == 0)
            EXPECT_TRUE (name.isSymbolicLink());
        else
            EXPECT_EQ (name.loadFileAsString(), "old");
    }
    // The 20 planted names plus victim remain, and the take was removed at the end of its block,
    // which gives 21 entries.
    EXPECT_EQ (temp.count(), int (planted) + 1);
}

TEST (TakeWavFile, FailuresLeaveNoFile)
{
    TempFolder temp;
    const auto samples = takeSamples (100);

    // Each case names a folder, a sample rate and the stop callback's answer, along with the
    // outcome that write must report.
    struct Case
    {
        const char* what;
        juce::File folder;
        double rate;
        bool stop;
        TakeWavFile::Outcome expected;
    };
    // A missing folder must give NoFile, and a rate of 0, NaN or 1e12 must give NoWriter. A stop
    // callback that answers true must give Stopped.
    const Case cases[] = {
        { "missing folder", temp.root.getChildFile ("gone"), 48000.0, false, TakeWavFile::Outcome::NoFile },
        { "rate 0", temp.root, 0.0, false, TakeWavFile::Outcome::NoWriter },
        { "rate NaN", temp.root, std::numeric_limits<double>::quiet_NaN(), false, TakeWavFile::Outcome::NoWriter },
        { "rate 1e12", temp.root, 1.0e12, false, TakeWavFile::Outcome::NoWriter },
        { "stopped", temp.root, 48000.0, true, TakeWavFile::Outcome::Stopped },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        {
            TakeWavFile wav (c.folder);
            // The fourth argument is asked whether to stop, and here it gives the same answer
            // every time.
            EXPECT_EQ (wav.write (samples.data(), 100, c.rate, [&c]
                                  { return c.stop; }),
                       c.expected);
        }
        // Once the object is gone the folder must be empty, whatever the outcome was.
        EXPECT_EQ (temp.count(), 0);
    }
}

TEST (ExclusiveFileStream, RefusesAnExistingFileAndSeeksForItsHeader)
{
    TempFolder temp;
    const auto existing = temp.root.getChildFile ("there");
    ASSERT_TRUE (existing.replaceWithText ("before"));
    // create returns null for a file that already exists and leaves its text as it was.
    EXPECT_EQ (ExclusiveFileStream::create (existing), nullptr);
    EXPECT_EQ (existing.loadFileAsString(), "before");

    const auto fresh = temp.root.getChildFile ("fresh");
    {
        // 512 is the buffer size. 300 writes of four bytes make 1200 bytes, well past it, so
        // seeking back must reach bytes that have already been flushed.
        auto stream = ExclusiveFileStream::create (fresh, 512);
        ASSERT_NE (stream, nullptr);
        for (int i = 0; i < 300; ++i)
            stream->writeText ("abcd", false, false, nullptr); // more than the buffer
        ASSERT_TRUE (stream->setPosition (2));
        stream->writeText ("XY", false, false, nullptr);
        // Writing two bytes at position 2 leaves the position at 4.
        EXPECT_EQ (stream->getPosition(), 4);
        // Seeking to 1200, the current end, and writing one byte makes the file 1201 bytes long.
        ASSERT_TRUE (stream->setPosition (1200));
        stream->writeText ("!", false, false, nullptr);
        EXPECT_FALSE (stream->hasFailed());
    }
    const auto text = fresh.loadFileAsString();
    ASSERT_EQ (text.length(), 1201);
    EXPECT_EQ (text.substring (0, 8), "abXYabcd");
    EXPECT_EQ (text.getLastCharacter(), '!');
    EXPECT_EQ (modeOf (fresh), 0600);
}
