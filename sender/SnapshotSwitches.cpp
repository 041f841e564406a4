/*
 * Reads the KESTRELIX_SNAPSHOT_* environment variables into a SnapshotSwitches value.
 * KESTRELIX_SNAPSHOT_STATE is read once, on first use, and kept in a function-local static, so
 * dbgStateIs and every fromEnvironment call see that first value. The other switches are read
 * again at each fromEnvironment call. A switch counts as set when its variable exists, even when
 * it is empty.
 */
#include "SnapshotSwitches.h"

#include <cstdlib>

namespace kestrelix
{
namespace
{
    struct ForcedState
    {
        bool set = false;
        juce::String value;
    };

    const ForcedState& forcedState()
    {
        // The lambda runs once per process, and the language serialises concurrent first calls.
        static const ForcedState state = []
        {
            ForcedState s;
            if (const char* value = std::getenv ("KESTRELIX_SNAPSHOT_STATE"))
            {
                s.set = true;
                s.value = juce::String::fromUTF8 (value);
            }
            return s;
        }();
        return state;
    }

    // True when the variable exists at all, empty value included; value is written only then, so
    // an unset variable leaves the caller's string untouched.
    bool isSet (const char* name, juce::String* value = nullptr)
    {
        const char* text = std::getenv (name);
        if (text != nullptr && value != nullptr)
            *value = juce::String::fromUTF8 (text);
        return text != nullptr;
    }
} // namespace

const char* const SnapshotSwitches::sampleName = "Mara Quell";
const char* const SnapshotSwitches::sampleEmail = "mara@quillonaudio.example";

bool dbgStateIs (const char* name)
{
    const auto& forced = forcedState();
    // An unset variable never matches, not even an empty name; the comparison is exact and
    // case-sensitive.
    return forced.set && forced.value == juce::String::fromUTF8 (name);
}

SnapshotSwitches SnapshotSwitches::fromEnvironment()
{
    SnapshotSwitches s;
    s.state = forcedState().value;
    // naming has no variable of its own; it is derived from the STATE value.
    s.naming = dbgStateIs ("naming");
    s.share = isSet ("KESTRELIX_SNAPSHOT_SHARE");
    s.live = isSet ("KESTRELIX_SNAPSHOT_LIVE");
    s.armed = isSet ("KESTRELIX_SNAPSHOT_ARMED");
    s.takeName = isSet ("KESTRELIX_SNAPSHOT_TAKENAME", &s.takeNameValue);
    s.liveGate = isSet ("KESTRELIX_SNAPSHOT_LIVEGATE");
    s.account = isSet ("KESTRELIX_SNAPSHOT_ACCT", &s.accountValue);
    return s;
}
} // namespace kestrelix
