// Test tool: builds a Receiver processor and its editor (which applies
// KESTRELIX_SNAPSHOT_CONNECTED when set), optionally types into the field and
// connects, ticks, and writes a PNG of the window.
//
//   tessane_receiver_snapshot OUT.png [--type TEXT] [--ticks N]
#include "receiver/ReceiverEditor.h"
#include "tests/gui/SnapshotPng.h"

namespace
{
int run (const juce::StringArray& args)
{
    kestrelix::ReceiverProcessor processor (false);
    processor.prepareToPlay (48000.0, 256);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto& receiver = *static_cast<kestrelix::ReceiverEditor*> (editor.get());

    int ticks = 3;
    for (int i = 1; i < args.size(); ++i)
    {
        if (args[i] == "--type" && i + 1 < args.size())
        {
            receiver.getFieldEditor().setText (args[++i], false);
            receiver.connectFromField();
        }
        else if (args[i] == "--ticks" && i + 1 < args.size())
            ticks = args[++i].getIntValue();
    }

    for (int t = 0; t < ticks; ++t)
    {
        receiver.tick();
        juce::Thread::sleep (35); // the editor's timer pace between ticks
    }

    if (! kestrelix::test::writeSnapshotPng (*editor, args[0]))
        return 1;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    return kestrelix::test::snapshotToolMain (argc, argv, "tessane_receiver_snapshot OUT.png [--type TEXT] [--ticks N]", run);
}
