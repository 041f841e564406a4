#pragma once

#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace kestrelix
{
// Watches the entries of one folder with inotify. Events are drained on the
// message thread; one batch gives at most one callback, posted so that the
// callback may itself replace or stop the watch. Writes in progress (MODIFY)
// are not watched: a file being written reports once, when it is closed.
//
// The folder's parent is watched too, so a folder that is deleted and made
// again is re-armed by itself; a periodic tick re-arms a watch that the system
// refused or lost (unmounted, watch limit reached) and calls back anyway,
// which also covers file systems that send no events at all.
//
// Message thread only.
class FolderWatch : private juce::Timer
{
public:
    // What one inotify event means for the watch.
    enum class Reaction
    {
        ignore,    // nothing that concerns the folder's entries
        changed,   // an entry was added, finished, moved or removed
        lost,      // the folder itself went away: the watch is dead
        reappeared // the folder was made again in its parent: re-arm
    };

    // Pure rule over one event: onParent tells whether it came from the
    // parent's watch, name is the entry name the event carries (may be empty),
    // folderName the watched folder's own name.
    static Reaction classify (uint32_t mask, bool onParent, const juce::String& name, const juce::String& folderName);

    // Masks asked of the kernel for the folder and for its parent.
    static uint32_t folderMask();
    static uint32_t parentMask();

    FolderWatch (const juce::File& folder, std::function<void()> onChanged, int rescanMs = 3000);
    ~FolderWatch() override;

    // True while the folder's own inotify watch is armed.
    bool isAlive() const noexcept { return folderWd >= 0; }

    // False when the folder is missing. A folder the system refused to arm
    // still counts as started: it is rescanned and re-armed by the tick.
    bool startedOk() const noexcept { return started; }

private:
    struct Arm; // shared with the fd callback, so a late callback finds it gone

    bool arm();
    void disarm();
    void drain (int fd);
    void post();
    void timerCallback() override;

    const juce::File folder;
    std::function<void()> onChanged;
    std::shared_ptr<Arm> armed;
    int folderWd = -1, parentWd = -1;
    bool started = false;
    std::shared_ptr<bool> liveToken; // posted callbacks run only while it lives

    JUCE_DECLARE_NON_COPYABLE (FolderWatch)
};
} // namespace kestrelix
