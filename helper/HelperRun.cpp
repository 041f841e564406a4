/*
 * Reads the helper's environment switches into a run kind, turns a KX_HELPER_ADOPT value into a
 * full folder path, and builds the single-instance lock's name from the settings namespace.
 */
#include "HelperRun.h"

#include <cstdlib>

namespace kestrelix
{
HelperRun HelperRuns::fromEnvironment()
{
    // Only whether a switch is present counts, so a switch set to an empty value still counts as
    // set.
    auto set = [] (const char* name)
    { return std::getenv (name) != nullptr; };
    if (set ("KESTRELIX_HELPER_SNAPSHOT"))
        return HelperRun::snapshot;
    if (set ("KX_HELPER_TRAYMENU"))
        return HelperRun::trayMenu;
    if (set ("KX_HELPER_ADOPT"))
        return HelperRun::adopt;
    if (set ("KX_HELPER_FINDER_SETUP"))
        return HelperRun::finderSetup;
    return HelperRun::normal;
}

juce::String HelperRuns::adoptTarget (const juce::String& value)
{
    if (value == "music")
        return value;
    // One quote is stripped from each end, so "'Bounces'" becomes Bounces, which is then resolved
    // against the working folder.
    auto path = value;
    if (path.startsWithChar ('"') || path.startsWithChar ('\''))
        path = path.substring (1);
    if (path.endsWithChar ('"') || path.endsWithChar ('\''))
        path = path.dropLastCharacters (1);
    return juce::File::getCurrentWorkingDirectory().getChildFile (path).getFullPathName();
}

juce::String HelperRuns::lockName (bool namespaceSet, const juce::String& ns)
{
    // The namespace is a plain name (checked before), safe inside a file name.
    return namespaceSet ? "tessane-helper@" + ns : juce::String ("tessane-helper");
}
} // namespace kestrelix
