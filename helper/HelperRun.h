#pragma once

#include <juce_core/juce_core.h>

namespace kestrelix
{
// What this start of the helper is for, from its environment switches (the
// first that is set wins), and what each kind of run needs: which ones act on
// the settings and the bounce state, and so must be the namespace's one
// helper, and which ones run a bounce watcher at all.
enum class HelperRun
{
    normal,
    snapshot,    // a still, or a scripted panel run on a file of its own
    trayMenu,    // prints the tray menu and quits
    adopt,       // sets the bounce folder, prints its state and quits
    finderSetup, // marks a folder for the file manager and quits
};

struct HelperRuns
{
    // Any thread.
    static HelperRun fromEnvironment();

    // Runs that change the settings or the bounce state: they take the
    // namespace's single-instance lock.
    static bool needsLock (HelperRun run) noexcept { return run == HelperRun::normal || run == HelperRun::adopt; }

    // Runs that watch the bounce folder (and so may upload from it).
    static bool runsWatcher (HelperRun run) noexcept { return needsLock (run); }

    // Runs whose panel window the user places, so its position is kept. The
    // others never show it where the user put it, and a diagnostic run writes
    // nothing to the settings that it is not for.
    static bool keepsWindowPosition (HelperRun run) noexcept { return run == HelperRun::normal; }

    // The folder a KX_HELPER_ADOPT value names, as the running helper takes
    // it: "music" as it is, anything else (one leading and one trailing
    // quotation mark dropped) as a full path from the working folder.
    static juce::String adoptTarget (const juce::String& value);

    // The lock's name for the settings namespace (empty when none is set).
    static juce::String lockName (bool namespaceSet, const juce::String& ns);
};
} // namespace kestrelix
