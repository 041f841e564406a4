#pragma once

#include <juce_core/juce_core.h>

namespace kestrelix
{
// Paths that come from the environment (trace, snapshot) are replaced, not
// trusted: JUCE's deleteFile would also remove an empty folder, and a plain
// open would follow a link planted at the path.
struct SafeFiles
{
    // Removes path only when it is a regular file (links and folders are left
    // alone). True when nothing is left at path afterwards.
    static bool removeRegularFile (const juce::File& path);

    // Creates path anew with mode 0600, never through a link and never over
    // an existing entry; writes bytes. False when any of that fails.
    static bool createPrivate (const juce::File& path, const void* bytes, size_t size);

    // Appends bytes to an existing regular file without following a link.
    static bool appendNoFollow (const juce::File& path, const void* bytes, size_t size);
};
} // namespace kestrelix
