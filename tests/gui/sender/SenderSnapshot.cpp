// Test tool: builds a Sender processor and its editor (which applies the
// KESTRELIX_SNAPSHOT_* switches of the environment), feeds it some audio,
// optionally records a finished take and clicks, ticks, and writes a PNG of
// the window.
//
//   tessane_sender_snapshot OUT.png [--signal] [--take] [--click X,Y]... [--ticks N]
#include "sender/KestrelixEditor.h"
#include "tests/gui/SnapshotPng.h"
#include "tests/support/TransportPlayHead.h"

#include <cmath>

namespace
{
// Blocks are 512 samples. phase grows by 0.0021 a sample and is kept by the caller, so calls join
// into one signal. The swell stays between 0.5 − 0.45 = 0.05 and 0.95; the left channel is swell ×
// sin(31·phase) and the right is 0.7 × swell × sin(23·phase).
void feed (kestrelix::KestrelixProcessor& processor, int blocks, double& phase)
{
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            phase += 0.0021;
            const float swell = float (0.5 + 0.45 * std::sin (phase * 0.37));
            block.setSample (0, i, swell * float (std::sin (phase * 31.0)));
            block.setSample (1, i, 0.7f * swell * float (std::sin (phase * 23.0)));
        }
        processor.processBlock (block, midi);
    }
}

// mouseMove comes first, so hover state is set as a real pointer would set it before the press.
// Nothing is repainted here; the timer callback after it is left to the caller.
void click (kestrelix::KestrelixEditor& editor, juce::Point<float> p)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent e (source, p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &editor, &editor, now, p, now, 1, false);
    editor.mouseMove (e);
    editor.mouseDown (e);
    editor.mouseUp (e);
}

int run (const juce::StringArray& args)
{
    kestrelix::KestrelixProcessor processor;
    kestrelix::test::TransportPlayHead head;
    processor.setPlayHead (&head);
    processor.prepareToPlay (48000.0, 512);
    double phase = 0.0;

    // The take is recorded before the editor exists: 120 playing blocks of 512 at 48000 Hz are
    // about 1.28 s, and the stopped block after them ends it.
    if (args.contains ("--take"))
    {
        processor.listenLaterArm();
        head.playing = true;
        feed (processor, 120, phase);
        head.playing = false;
        feed (processor, 1, phase);
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto& sender = *static_cast<kestrelix::KestrelixEditor*> (editor.get());

    int ticks = 3;
    for (int i = 1; i < args.size(); ++i)
    {
        if (args[i] == "--signal")
        {
            // Twenty rounds of four blocks, each followed by a timer tick, give the meters a
            // moving signal.
            for (int t = 0; t < 20; ++t)
            {
                feed (processor, 4, phase);
                sender.timerCallback();
            }
        }
        else if (args[i] == "--click" && i + 1 < args.size())
        {
            const auto xy = juce::StringArray::fromTokens (args[++i], ",", "");
            // Hit rectangles come from the last paint.
            sender.createComponentSnapshot (sender.getLocalBounds());
            // A missing y reads as an empty string from the array, which gives 0.
            click (sender, { xy[0].getFloatValue(), xy[1].getFloatValue() });
            sender.timerCallback();
        }
        else if (args[i] == "--ticks" && i + 1 < args.size())
        {
            ticks = args[++i].getIntValue();
        }
    }

    for (int t = 0; t < ticks; ++t)
        sender.timerCallback();

    if (! kestrelix::test::writeSnapshotPng (sender, args[0]))
        return 1;
    // The processor is told about the editor before the editor is destroyed; the play head is
    // cleared last.
    processor.editorBeingDeleted (editor.get());
    editor.reset();
    processor.setPlayHead (nullptr);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    return kestrelix::test::snapshotToolMain (argc, argv, "tessane_sender_snapshot OUT.png [--signal] [--take] [--click X,Y]... [--ticks N]", run);
}
