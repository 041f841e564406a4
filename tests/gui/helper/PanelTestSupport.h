// What the helper panel's window tests share: a short stereo WAV to stage and
// a host component that owns the panel.
#pragma once

#include "helper/HelperPanel.h"

#include <cmath>
#include <memory>

namespace kestrelix::test
{
// A sine of the given length, written over whatever file was there.
inline juce::File writeTestWav (const juce::File& file, double rate = 44100, int bits = 16, double seconds = 0.1)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, bits, {}, 0));
    juce::AudioBuffer<float> buffer (2, (int) (rate * seconds));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, 0.5f * std::sin (0.05f * (float) i));
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    return file;
}

// The window's content: the panel fills it and goes before the window does.
struct PanelHost : juce::Component
{
    ~PanelHost() override { panel.reset(); }
    void resized() override
    {
        if (panel != nullptr)
            panel->setBounds (getLocalBounds());
    }
    std::unique_ptr<HelperPanel> panel;
};
} // namespace kestrelix::test
