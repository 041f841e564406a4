#pragma once

#include <juce_core/juce_core.h>

namespace kestrelix
{
// Whether KESTRELIX_SNAPSHOT_STATE equals name exactly. The variable is read
// once per process, on first use; later changes are not seen.
bool dbgStateIs (const char* name);

// The KESTRELIX_SNAPSHOT_* switches that fake a state for screenshots, as the
// environment holds them when an editor is built.
struct SnapshotSwitches
{
    juce::String state; // KESTRELIX_SNAPSHOT_STATE as first read, empty when unset
    bool naming = false;
    bool share = false;
    bool live = false;
    bool armed = false;
    bool takeName = false;
    juce::String takeNameValue;
    bool liveGate = false;
    bool account = false;
    juce::String accountValue;

    static SnapshotSwitches fromEnvironment();

    // Display name and e-mail of the faked account.
    static const char* const sampleName;
    static const char* const sampleEmail;
};
} // namespace kestrelix
