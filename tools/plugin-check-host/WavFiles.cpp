/*
 * Reads audio files into float buffers after bounding their size, writes 32-bit float WAV files,
 * and compares two decoded signals. read and writeFloat report failure through an error string,
 * and compare reports through the first difference it finds. A caller can therefore read two
 * files, compare them and print that difference as it is.
 */
#include "WavFiles.h"

#include <cstring>

namespace kestrelix
{
WavFiles::ReadResult WavFiles::read (const juce::File& file)
{
    ReadResult result;
    juce::AudioFormatManager formats;
    // All the basic formats are registered, so read accepts any of them, not only WAV.
    formats.registerBasicFormats();

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        result.error = "cannot read audio file " + file.getFullPathName();
        return result;
    }

    const auto channels = static_cast<int> (reader->numChannels);
    const auto frames = reader->lengthInSamples;
    const auto rate = reader->sampleRate;

    // Bounds are checked on the 64-bit length before setSize allocates, so the product cannot
    // overflow and the later casts to int stay in range; the negated rate test also rejects a NaN
    // rate.
    if (channels < 1 || channels > maxChannels || frames < 1 || frames * channels > maxSamples || ! (rate >= 8000.0 && rate <= 384000.0))
    {
        result.error = "unsupported audio file (channels, length or rate out of range): " + file.getFullPathName();
        return result;
    }

    result.audio.sampleRate = rate;
    result.audio.samples.setSize (channels, static_cast<int> (frames));

    if (! reader->read (&result.audio.samples, 0, static_cast<int> (frames), 0, true, true))
    {
        result.error = "failed reading " + file.getFullPathName();
        return result;
    }

    result.ok = true;
    return result;
}

bool WavFiles::writeFloat (const juce::File& file, const Audio& audio, juce::String& error)
{
    // deleteFile also returns true when the file did not exist, so a new path passes; only a file
    // that cannot be removed stops the write.
    if (! file.deleteFile())
    {
        error = "cannot replace " + file.getFullPathName();
        return false;
    }

    auto stream = file.createOutputStream();

    if (stream == nullptr)
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), audio.sampleRate,
                                                                          static_cast<unsigned int> (audio.samples.getNumChannels()),
                                                                          32, {}, 0));

    if (writer == nullptr)
    {
        error = "the WAV writer refused " + juce::String (audio.samples.getNumChannels()) + " channels at "
                + juce::String (audio.sampleRate) + " Hz";
        return false;
    }

    // The writer takes the stream only once it has been created. Releasing before the null check
    // would leak the stream on failure, and not releasing here would free it twice.
    stream.release(); // the writer owns the stream now

    if (! writer->writeFromAudioSampleBuffer (audio.samples, 0, audio.samples.getNumSamples()) || ! writer->flush())
    {
        error = "failed writing " + file.getFullPathName();
        return false;
    }

    return true;
}

WavFiles::Comparison WavFiles::compare (const Audio& a, const Audio& b)
{
    Comparison result;

    // Checks run in the order rate, channels, length, and only the first mismatch is reported.
    if (a.sampleRate != b.sampleRate)
    {
        result.difference = "sample rates differ: " + juce::String (a.sampleRate) + " vs " + juce::String (b.sampleRate);
        return result;
    }

    if (a.samples.getNumChannels() != b.samples.getNumChannels())
    {
        result.difference = "channel counts differ: " + juce::String (a.samples.getNumChannels()) + " vs "
                            + juce::String (b.samples.getNumChannels());
        return result;
    }

    if (a.samples.getNumSamples() != b.samples.getNumSamples())
    {
        result.difference = "lengths differ: " + juce::String (a.samples.getNumSamples()) + " vs "
                            + juce::String (b.samples.getNumSamples()) + " frames";
        return result;
    }

    for (int channel = 0; channel < a.samples.getNumChannels(); ++channel)
    {
        const auto* left = a.samples.getReadPointer (channel);
        const auto* right = b.samples.getReadPointer (channel);

        for (int frame = 0; frame < a.samples.getNumSamples(); ++frame)
        {
            // Bit for bit: a NaN never matches, and -0 differs from +0 only if the bits do.
            if (std::memcmp (left + frame, right + frame, sizeof (float)) != 0)
            {
                // Reports the first difference, scanning all of channel 0 before channel 1, with
                // both values printed to nine decimal places.
                result.difference = "channel " + juce::String (channel) + " frame " + juce::String (frame) + ": "
                                    + juce::String (left[frame], 9) + " vs " + juce::String (right[frame], 9);
                return result;
            }
        }
    }

    result.identical = true;
    return result;
}
} // namespace kestrelix
