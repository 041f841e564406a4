#pragma once

// The snapshot tools' last step: the window as a PNG, at a path relative to
// the working folder. Message thread.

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
} // namespace kestrelix::test
