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

    // A panel on client at the staging screen's full size.
    HelperPanel& open (ListenLaterClient& client)
    {
        panel = std::make_unique<HelperPanel> (client);
        addAndMakeVisible (*panel);
        setBounds (100, 100, 388, 656);
        return *panel;
    }

    std::unique_ptr<HelperPanel> panel;
};

// Painting lays out the hit rectangles that clicks are tested against.
inline void paintOnce (HelperPanel& panel)
{
    juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    juce::Graphics g (image);
    panel.paintEntireComponent (g, true);
}

// A left-button event on the panel at at, pressed at downAt.
inline juce::MouseEvent mouseEventOn (HelperPanel& panel, juce::Point<float> at, juce::Point<float> downAt)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (source, at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &panel, &panel, now, downAt, now, 1,
                             at != downAt);
}
} // namespace kestrelix::test
