#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <string>

namespace kestrelix
{
// One helper per user: an exclusive flock on a lock file and a Unix socket
// beside it, both in the user's runtime folder. The kernel drops the lock when
// its holder dies, so a socket left behind by a crash never blocks the next
// start: whoever gets the lock removes it and binds anew. A second start
// connects and asks the first to show itself, or hands it a folder to adopt,
// then ends.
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

    // Second start: asks the first to adopt folder (an absolute path, or
    // "music" for the default folder). True once it answered; reply is then
    // its one-line report. Bounded by timeoutMs.
    bool askFirstToAdopt (const juce::String& folder, int timeoutMs, juce::String& reply);

    // What the first helper does for later starts, on the message thread.
    struct Requests
    {
        std::function<void()> show;
        // Takes the folder and returns the line to hand back.
        std::function<juce::String (const juce::String& folder)> adopt;
    };

    // First start, message thread: serves requests from processes of this user.
    void serve (Requests requests);

    juce::File socketFile() const { return folder.getChildFile (name + ".sock"); }

private:
    void acceptOne();
    bool exchange (const std::string& request, int timeoutMs, std::string& answer);

    const juce::File folder;
    const juce::String name;
    int lockFd = -1, listenFd = -1;
    bool serving = false;
    Requests requests;
    std::shared_ptr<SingleInstance*> self; // lets a late fd callback find us gone

    JUCE_DECLARE_NON_COPYABLE (SingleInstance)
};
} // namespace kestrelix
