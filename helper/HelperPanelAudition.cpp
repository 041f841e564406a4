// Audition of the staged file: the reader and the output device are made on
// one-shot threads of the engine; results come back through message-thread
// jobs that first check the panel is still there.
#include "AuditionEngine.h"
#include "BounceWatcher.h"
#include "HelperPanel.h"
#include "Trace.h"

namespace kestrelix
{
// Stops playback and drops the reader. Raising auditionLoad here also cancels any reader job still
// in flight, so loadAudition relies on this call to retire the previous load.
void HelperPanel::stopAudition()
{
    const kxtrace::Span span ("stopAudition");
    auto& transport = audio->transport;
    transport.stop();
    // The transport has to let go of its source before readerSource.reset() deletes it, or it
    // would keep a dangling pointer.
    transport.setSource (nullptr);
    readerSource.reset();
    ++auditionLoad; // a reader still on its way is for nothing now
}

void HelperPanel::loadAudition (const juce::File& file)
{
    const kxtrace::Span span ("loadAudition");
    stopAudition();
    {
        const kxtrace::Span thumbSpan ("thumb->setSource");
        thumbnail->setSource (new juce::FileInputSource (file, false));
    }
    kindLabel = BounceWatcher::lossyOf (file);
    // Zero marks the format as unknown until the reader job below wires its reader.
    sampleRate = 0;
    bitsPerSample = 0;

    juce::Component::SafePointer<HelperPanel> safe (this);
    // Captured after stopAudition's increment, so this job's token matches only while no later
    // load or stop has happened.
    const auto load = auditionLoad;
    audio->launch ([safe, file, load] (AuditionEngine& engine)
                   {
        std::unique_ptr<juce::AudioFormatReader> reader;
        {
            const kxtrace::Span readerSpan ("createReaderFor (bg)");
            reader = engine.createReader (file);
        }
        // A dropped job deletes the reader with the box.
        auto box = std::make_shared<std::unique_ptr<juce::AudioFormatReader>> (std::move (reader));
        juce::MessageManager::callAsync ([safe, file, load, box] {
            const kxtrace::Span wireSpan ("wire reader -> transport");
            // The reader is dropped if the panel is gone, a newer load or stop came, another file
            // is staged, or the engine made no reader.
            if (safe == nullptr || safe->auditionLoad != load || safe->stagedFile != file || *box == nullptr)
                return;
            auto& panel = *safe;
            auto& transport = panel.audio->transport;
            const double rate = (*box)->sampleRate;
            panel.sampleRate = rate;
            panel.bitsPerSample = (int) (*box)->bitsPerSample;
            // The transport lets go of a source before that source is deleted.
            transport.setSource (nullptr);
            // The source takes ownership of the released reader and deletes it with itself.
            panel.readerSource = std::make_unique<juce::AudioFormatReaderSource> (box->release(), true);
            // No read-ahead buffer or thread; passing the file's rate lets the transport resample
            // to the device, in stereo.
            transport.setSource (panel.readerSource.get(), 0, nullptr, rate, 2);
            panel.repaint();
        }); });
}

// The first tap opens the output device on an engine thread and starts playback only once that
// succeeds. Later taps just toggle the transport.
void HelperPanel::togglePlay()
{
    if (readerSource == nullptr || deviceOpening)
        return;

    auto& transport = audio->transport;
    if (deviceOpen)
    {
        if (transport.isPlaying())
            transport.stop();
        else
        {
            if (transport.hasStreamFinished())
                transport.setPosition (0.0);
            transport.start();
        }
        return;
    }

    // Set until the device result arrives, so repeated taps are ignored meanwhile.
    deviceOpening = true;
    repaint();
    juce::Component::SafePointer<HelperPanel> safe (this);
    audio->launch ([safe] (AuditionEngine& engine)
                   {
        const auto error = engine.openOutput();
        juce::MessageManager::callAsync ([safe, error] {
            if (safe == nullptr)
                return;
            auto& panel = *safe;
            panel.deviceOpening = false;
            // deviceOpen stays false, so the next tap tries to open the device again.
            if (error.isNotEmpty())
            {
                panel.statusLine = "couldn't open the output device.";
                panel.repaint();
                return;
            }
            panel.statusLine = {};
            auto& output = *panel.audio;
            // The chain runs device, then player, then transport. It is wired once here; later
            // taps take the deviceOpen branch.
            output.devices.addAudioCallback (&output.player);
            output.player.setSource (&output.transport);
            panel.deviceOpen = true;
            if (output.transport.hasStreamFinished())
                output.transport.setPosition (0.0);
            output.transport.start();
            panel.repaint();
        }); });
}

bool HelperPanel::seekTo (float x)
{
    auto& transport = audio->transport;
    if (readerSource == nullptr || transport.getLengthInSeconds() <= 0.0 || waveRect.getWidth() <= 0.0f)
        return false;
    // Example: waveRect at x 40 with width 200 and a click at 140 give 0.5, which for a 180 s file
    // seeks to 90 s. Clicks outside the wave clamp to the start or the end.
    const double fraction = juce::jlimit (0.0, 1.0, (double) ((x - waveRect.getX()) / waveRect.getWidth()));
    transport.setPosition (transport.getLengthInSeconds() * fraction);
    repaint();
    return true;
}
} // namespace kestrelix
