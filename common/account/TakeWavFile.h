#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace kestrelix
{
// A recorded take encoded as a temporary WAV file for its upload: RIFF/WAVE,
// integer PCM, 2 channels, 24 bits, no metadata, named "kestrelix-listen-" +
// the millisecond tick counter + ".wav". The file is created exclusively
// (never an existing file or link), readable by the owner only, and deleted
// when this object goes, whatever happened in between. Any thread.
class TakeWavFile
{
public:
    enum class Outcome
    {
        Written,  // the file holds the whole take
        NoFile,   // no temporary file could be created
        NoWriter, // the audio could not be encoded (bad rate, disk full, ...)
        Stopped   // shouldStop asked to give up
    };

    // Frames converted per step, through one reused two-channel buffer.
    static constexpr int blockFrames = 8192;

    explicit TakeWavFile (juce::File folder);
    ~TakeWavFile();

    // Writes frames of interleaved stereo at sampleRate; samples are clipped
    // to -1..1 (NaN counts as silence). shouldStop is asked between blocks.
    Outcome write (const float* interleaved, uint64_t frames, double sampleRate,
                   const std::function<bool()>& shouldStop = {});

    // The file written; empty before write created it.
    const juce::File& getFile() const noexcept { return file; }

    static juce::String nameFor (juce::uint32 tick);

    // The 32-bit value a sample is written as before the WAV writer keeps
    // its top 24 bits: clipped, NaN as 0.
    static int toInt32 (float sample) noexcept;

private:
    bool createFile (std::unique_ptr<juce::OutputStream>& stream);

    juce::File folder, file;

    JUCE_DECLARE_NON_COPYABLE (TakeWavFile)
};
} // namespace kestrelix
