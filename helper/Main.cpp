// The helper's entry: the settings namespace is checked and the per-user
// single-instance lock taken before JUCE starts, so a second start never
// opens a display connection.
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
// The switches that quit by themselves run beside a running helper.
bool isDiagnosticRun()
{
    for (const char* name : { "KESTRELIX_HELPER_SNAPSHOT", "KX_HELPER_TRAYMENU", "KX_HELPER_ADOPT",
                              "KX_HELPER_FINDER_SETUP" })
        if (std::getenv (name) != nullptr)
            return true;
    return false;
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

    // With a namespace any number may run, each on its own settings folder.
    if (! nsSet && ! isDiagnosticRun())
    {
        auto instance = std::make_unique<kestrelix::SingleInstance> (kestrelix::SingleInstance::runtimeFolder(),
                                                                     "tessane-helper");
        switch (instance->claim())
        {
            case kestrelix::SingleInstance::Claim::second:
                instance->askFirstToShow (1500);
                return 0;
            case kestrelix::SingleInstance::Claim::first:
                KestrelixHelperApp::adoptSingleInstance (std::move (instance));
                break;
            case kestrelix::SingleInstance::Claim::failed:
                break; // no runtime folder: run unguarded rather than not at all
        }
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
