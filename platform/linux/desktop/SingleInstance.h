#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace kestrelix
{
// One helper per user: an exclusive flock on a lock file and a Unix socket
// beside it, both in the user's runtime folder. The kernel drops the lock when
// its holder dies, so a socket left behind by a crash never blocks the next
// start: whoever gets the lock removes it and binds anew. A second start
// connects and asks the first to show itself, then ends.
class SingleInstance
{
public:
    enum class Claim
    {
        first,  // we hold the lock and listen
        second, // another helper holds the lock
        failed  // no usable runtime folder or socket: run unguarded
    };

    // $XDG_RUNTIME_DIR when it is an absolute folder of ours, else
    // /tmp/tessane-<uid> made private (0700, ours, not a link); empty when
    // neither can be had.
    static juce::File runtimeFolder();

    // Lock and socket are named after name inside folder.
    SingleInstance (juce::File folder, juce::String name);
    ~SingleInstance();

    // Any thread, before the message loop runs.
    Claim claim();

    // Second start: asks the first to show its panel; true once it answered.
    // Bounded by timeoutMs, retrying while the first is still starting up.
    bool askFirstToShow (int timeoutMs);

    // First start, message thread: serves requests from later starts. onShow
    // runs on the message thread for each request from a process of this user.
    void serve (std::function<void()> onShow);

    juce::File socketFile() const { return folder.getChildFile (name + ".sock"); }

private:
    void acceptOne();

    const juce::File folder;
    const juce::String name;
    int lockFd = -1, listenFd = -1;
    bool serving = false;
    std::function<void()> onShow;
    std::shared_ptr<SingleInstance*> self; // lets a late fd callback find us gone

    JUCE_DECLARE_NON_COPYABLE (SingleInstance)
};
} // namespace kestrelix
