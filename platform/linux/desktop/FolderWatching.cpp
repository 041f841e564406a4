// The folder-event functions of the helper's platform seam: one process-wide
// watch, replaced by each start.
#include "FolderWatch.h"

#include "common/seams/HelperPlatform.h"

namespace
{
std::unique_ptr<kestrelix::FolderWatch> gWatch;
}

bool kestrelixStartWatching (const juce::String& folder, std::function<void()> onChanged)
{
    gWatch.reset();

    if (! juce::File::isAbsolutePath (folder) || ! juce::File (folder).isDirectory())
        return false;

    auto watch = std::make_unique<kestrelix::FolderWatch> (juce::File (folder), std::move (onChanged));
    if (! watch->startedOk())
        return false;

    gWatch = std::move (watch);
    return true;
}

void kestrelixStopWatching()
{
    gWatch.reset();
}

bool kestrelixWatchIsAlive()
{
    return gWatch != nullptr && gWatch->isAlive();
}
