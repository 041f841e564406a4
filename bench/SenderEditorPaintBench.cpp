// One full paint of the Sender editor, per screen, as a share of the 33 ms
// frame of its 30 Hz timer ("frame_share": 0.05 means 5 % of a frame).
// Run under a display (tests/support/xvfb_run.py): the editor's text boxes are real components.
#include "sender/KestrelixEditor.h"

#include "PaintFrameShare.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

namespace
{
using kestrelix::KestrelixEditor;
using kestrelix::KestrelixProcessor;

// Runs its setup once per process through the static initializer. It points the config home at a
// fresh temporary folder and the service host at loopback port 9, and empties PATH.
juce::File settingsHome()
{
    static const juce::File home = []
    {
        auto folder = juce::File::createTempFile ("editor-bench");
        folder.createDirectory();
        ::setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::setenv ("KESTRELIX_SERVICE_HOST", "127.0.0.1:9", 1);
        ::setenv ("PATH", "/nonexistent", 1); // nothing is opened in a browser
        return folder;
    }();
    return home;
}

// Called before each editor is built. It writes the token for a signed-in screen and removes it
// for the gate. settingsHome runs first so the environment is set before defaultFolder is asked
// for.
void storeToken (bool signedIn)
{
    settingsHome();
    kestrelix::SettingsFile settings (kestrelix::SettingsFile::defaultFolder());
    settings.write ([signedIn] (kestrelix::SettingsFile::Values& v)
                    {
                        if (signedIn)
                            v["listenLaterToken"] = "tok-bench-0123456789";
                        else
                            v.erase ("listenLaterToken"); });
}

// Sends only a mouse-up at (x, y), with the editor as both component and originator, by calling
// mouseUp directly; no mouse-down precedes it.
void clickAt (KestrelixEditor& editor, float x, float y)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> p (x, y);
    const juce::MouseEvent e (source, p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &editor, &editor, now, p, now, 1, false);
    editor.mouseUp (e);
}

// The benchmark argument; DenseRange registers one run for each of the seven values from gate to
// accountPop.
enum Screen
{
    gate,
    idle,
    armed,
    live,
    overlay,
    overlayExpanded,
    accountPop
};

void paintScreen (benchmark::State& state)
{
    const auto screen = Screen (state.range (0));
    storeToken (screen != gate);

    KestrelixProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    for (int i = 0; i < 512; ++i)
    {
        block.setSample (0, i, 0.6f * std::sin (0.05f * (float) i));
        block.setSample (1, i, 0.4f * std::sin (0.031f * (float) i));
    }
    juce::MidiBuffer midi;
    // 200 blocks of 512 frames at 48 kHz, about 2.1 s of signal, give the meters and well data
    // before the editor exists.
    for (int b = 0; b < 200; ++b)
        processor.processBlock (block, midi);

    KestrelixEditor editor (processor);
    kestrelix::bench::EditorPaint paint (editor, KestrelixEditor::width, KestrelixEditor::height);
    // A first paint in the starting state, before any clicks or state changes.
    paint.paintOnce();

    if (screen == armed)
        processor.listenLaterArm();
    if (screen == live || screen == overlay || screen == overlayExpanded)
        processor.startSharing();
    if (screen == overlay || screen == overlayExpanded)
    {
        // Paints with sharing live before clicking. The timer tick after the click and the second
        // paint let the overlay appear before the expand click lands on it.
        paint.paintOnce();
        clickAt (editor, 40.0f, 286.0f); // copy live link opens the overlay
        editor.timerCallback();
        paint.paintOnce();
        if (screen == overlayExpanded)
            clickAt (editor, 226.0f, 316.0f);
    }
    if (screen == accountPop)
        clickAt (editor, 410.0f, 37.0f);
    // One tick so the editor takes up the last state change before the timed paints.
    editor.timerCallback();

    paint.measure (state);
}

BENCHMARK (paintScreen)
    ->ArgName ("screen")
    ->DenseRange (gate, accountPop)
    ->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    return kestrelix::bench::runPaintBenchmarks (argc, argv);
}
