#pragma once

#include "platform/linux/desktop/QuitSignals.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The helper application. For now it opens its window and quits cleanly on
// request, SIGTERM and SIGHUP included.
class KestrelixHelperApp : public juce::JUCEApplication
{
public:
    KestrelixHelperApp() = default;

    const juce::String getApplicationName() override { return "Tessane Helper"; }
    const juce::String getApplicationVersion() override { return "1.2.0"; }
    bool moreThanOneInstanceAllowed() override { return false; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<juce::DocumentWindow> window;
    std::unique_ptr<kestrelix::QuitSignals> quitSignals;
};
