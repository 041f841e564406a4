#pragma once

// What the snapshot tools share: their main (JUCE, the arguments, the usage
// line) and their last step, the window as a PNG at a path relative to the
// working folder. Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace kestrelix::test
{
inline bool writeSnapshotPng (juce::Component& window, const juce::String& path)
{
    const auto image = window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f);
    juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (path));
    out.deleteFile();
    juce::FileOutputStream stream (out);
    if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
    {
        std::fprintf (stderr, "cannot write %s\n", out.getFullPathName().toRawUTF8());
        return false;
    }
    return true;
}

// Runs run (args) with JUCE up, args being the command line after the program
// name (args[0] the PNG's path); without arguments prints "usage: " + usage
// and exits with 2.
template <typename Run>
int snapshotToolMain (int argc, char** argv, const char* usage, Run&& run)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    if (args.isEmpty())
    {
        std::fprintf (stderr, "usage: %s\n", usage);
        return 2;
    }
    return run (args);
}
} // namespace kestrelix::test
