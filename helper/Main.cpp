// The helper's entry: the settings namespace is checked and the namespace's
// single-instance lock taken before JUCE starts, so a second start never
// opens a display connection.
#include "HelperRun.h"
#include "KestrelixHelperApp.h"
#include "SettingsNamespace.h"

#include <cstdio>
#include <cstdlib>

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new KestrelixHelperApp();
}

namespace
{
// A second start: the running helper shows its panel, or adopts the folder
// and reports it. True once it answered.
bool handOver (kestrelix::SingleInstance& instance, kestrelix::HelperRun run)
{
    if (run != kestrelix::HelperRun::adopt)
        return instance.askFirstToShow (1500);

    juce::String reply;
    const auto target = kestrelix::HelperRuns::adoptTarget (juce::String::fromUTF8 (std::getenv ("KX_HELPER_ADOPT")));
    if (! instance.askFirstToAdopt (target, 5000, reply))
        return false;
    std::fputs (reply.toRawUTF8(), stdout);
    std::fflush (stdout);
    return true;
}
} // namespace

int main (int argc, char* argv[])
{
    bool nsSet = false;
    juce::String ns, error;
    if (! kestrelix::SettingsNamespace::read (nsSet, ns, error))
    {
        std::fprintf (stderr, "Tessane Helper: %s\n", error.toRawUTF8());
        return 2;
    }
    if (nsSet)
        KestrelixHelperApp::setSettingsNamespace (ns);

    // One helper per settings namespace: two on the same settings would watch
    // the same folder and state. Runs that only read them need no lock.
    const auto run = kestrelix::HelperRuns::fromEnvironment();
    if (kestrelix::HelperRuns::needsLock (run))
    {
        auto instance = std::make_unique<kestrelix::SingleInstance> (kestrelix::SingleInstance::runtimeFolder(),
                                                                     kestrelix::HelperRuns::lockName (nsSet, ns));
        auto claim = instance->claim();
        if (claim == kestrelix::SingleInstance::Claim::second)
        {
            if (handOver (*instance, run))
                return 0;
            // A helper that was just quitting leaves the lock free: this run
            // then goes on by itself instead of being lost.
            claim = instance->claim();
            if (claim == kestrelix::SingleInstance::Claim::second)
            {
                if (run != kestrelix::HelperRun::adopt)
                    return 0;
                std::fputs ("Tessane Helper: another Tessane Helper is running on these settings and did not take "
                            "the folder; nothing was changed\n",
                            stderr);
                return 3;
            }
        }
        if (claim == kestrelix::SingleInstance::Claim::first)
            KestrelixHelperApp::adoptSingleInstance (std::move (instance));
        // Claim::failed (no runtime folder): run unguarded rather than not at all.
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
