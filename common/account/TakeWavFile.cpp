#include "TakeWavFile.h"

#include "ExclusiveFileStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cmath>
#include <limits>

namespace kestrelix
{
namespace
{
    // The WAV header holds the rate as a 32-bit integer; no host runs
    // outside this range.
    bool isUsableRate (double rate)
    {
        return std::isfinite (rate) && rate >= 1000.0 && rate <= 768000.0;
    }

    // Another upload may hold this tick's name (two instances, one
    // millisecond): the next ticks are tried, a bounded number of times.
    constexpr int nameAttempts = 64;
} // namespace

TakeWavFile::TakeWavFile (juce::File folderToUse)
    : folder (std::move (folderToUse))
{
}

TakeWavFile::~TakeWavFile()
{
    if (file != juce::File())
        file.deleteFile();
}

juce::String TakeWavFile::nameFor (juce::uint32 tick)
{
    return "kestrelix-listen-" + juce::String (tick) + ".wav";
}

int TakeWavFile::toInt32 (float sample) noexcept
{
    const double s = sample;
    if (std::isnan (s))
        return 0;
    if (s <= -1.0)
        return std::numeric_limits<int>::min();
    if (s >= 1.0)
        return std::numeric_limits<int>::max();
    return juce::roundToInt (std::numeric_limits<int>::max() * s);
}

bool TakeWavFile::createFile (std::unique_ptr<juce::OutputStream>& stream)
{
    const auto tick = juce::Time::getMillisecondCounter();
    for (juce::uint32 i = 0; i < (juce::uint32) nameAttempts; ++i)
    {
        const auto candidate = folder.getChildFile (nameFor (tick + i));
        if (auto created = ExclusiveFileStream::create (candidate))
        {
            file = candidate;
            stream = std::move (created);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

TakeWavFile::Outcome TakeWavFile::write (const float* interleaved, uint64_t frames, double sampleRate,
                                         const std::function<bool()>& shouldStop)
{
    if (file != juce::File())
        return Outcome::NoFile; // one take per object

    std::unique_ptr<juce::OutputStream> stream;
    if (! createFile (stream))
        return Outcome::NoFile;

    auto* exclusive = static_cast<ExclusiveFileStream*> (stream.get());
    if (! isUsableRate (sampleRate) || (interleaved == nullptr && frames > 0))
        return Outcome::NoWriter;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));
    if (writer == nullptr)
        return Outcome::NoWriter;
    stream.release(); // the writer owns it now

    juce::HeapBlock<int> left (blockFrames), right (blockFrames);
    const int* channels[] = { left.get(), right.get(), nullptr };

    for (uint64_t done = 0; done < frames;)
    {
        if (shouldStop && shouldStop())
            return Outcome::Stopped;

        const int n = (int) juce::jmin ((uint64_t) blockFrames, frames - done);
        const float* source = interleaved + 2 * done;
        for (int i = 0; i < n; ++i)
        {
            left[i] = toInt32 (source[2 * i]);
            right[i] = toInt32 (source[2 * i + 1]);
        }

        if (! writer->write (channels, n))
            return Outcome::NoWriter;
        done += (uint64_t) n;
    }

    // Closing writes the final header; a failure anywhere means a broken file,
    // which is never sent.
    const bool headerWritten = writer->flush();
    exclusive->flush();
    if (! headerWritten || exclusive->hasFailed())
        return Outcome::NoWriter;
    writer.reset();
    return Outcome::Written;
}
} // namespace kestrelix
