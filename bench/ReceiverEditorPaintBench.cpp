// One full paint of the Receiver editor, connected and with every one of the
// well's 512 points carrying level, as a share of the 33 ms frame of its 30 Hz
// timer ("frame_share": 0.05 means 5 % of a frame). Run under a display
// (tests/support/xvfb_run.py): the editor's text box is a real component.
#include "receiver/ReceiverEditor.h"

#include "PaintFrameShare.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

namespace kestrelix
{
// The well's points as a stream would leave them, without running one.
class ReceiverEditorAccess
{
public:
    static void fillWell (ReceiverEditor& editor)
    {
        auto& points = editor.scopePoints;
        for (size_t i = 0; i < points.size(); ++i)
            points[i] = 0.15f + 0.7f * std::abs (std::sin (0.037f * (float) i)) * (0.6f + 0.4f * std::sin (0.005f * (float) i));
        editor.meters = { 0.8f, 0.7f, 0.9f, 0.85f };
    }
};
} // namespace kestrelix

namespace
{
using kestrelix::ReceiverEditor;

void paintConnected (benchmark::State& state)
{
    static const bool environment = []
    {
        auto folder = juce::File::createTempFile ("receiver-editor-bench");
        folder.createDirectory();
        ::setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::setenv ("KESTRELIX_SERVICE_HOST", "127.0.0.1:9", 1);
        ::setenv ("KESTRELIX_SNAPSHOT_CONNECTED", "1", 1); // the connected look, active well and live line
        return true;
    }();
    benchmark::DoNotOptimize (environment);

    kestrelix::ReceiverProcessor processor (false);
    processor.prepareToPlay (48000.0, 256);
    ReceiverEditor editor (processor);
    editor.tick();
    kestrelix::ReceiverEditorAccess::fillWell (editor);

    kestrelix::bench::EditorPaint paint (editor, ReceiverEditor::kWidth, ReceiverEditor::kHeight);
    paint.paintOnce();
    paint.measure (state);
}

BENCHMARK (paintConnected)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    return kestrelix::bench::runPaintBenchmarks (argc, argv);
}
