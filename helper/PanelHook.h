#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kestrelix
{
// What the application and the window need of the panel that fills the
// window: its page flags, its settings mirror and its callbacks. The panel
// derives from it. Message thread only.
class PanelHook : public juce::Component
{
public:
    // Height the window takes for the current page.
    virtual int desiredH() const = 0;
    // Stops and releases a running audition.
    virtual void stopAudition() = 0;
    // A staged file exists or a finished link is shown: the watcher waits.
    virtual bool holdsStagedOrReady() const = 0;
    // Puts the pin default into the settings screen without a change notification.
    virtual void setDefaultPin (const juce::String& pin) = 0;

    int introBeat = 0;
    bool settingsOpen = false;
    bool accountPopOpen = false;

    // Settings mirror.
    int settingsExpiryIdx = 2;
    bool settingsDownload = false, settingsCopyLink = false;
    juce::String folderPath;
    bool watching = false;
    int sentCount = 0;

    std::function<void()> onHide, onMoved, onSetUpFolder, onChooseFolder, onStopWatching, onIntroSeen, onIntroDone;
    std::function<void (int expiryIdx, const juce::String& pin, bool download, bool copyLink)> onBounceDefaults;
};
} // namespace kestrelix
