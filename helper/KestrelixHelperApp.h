#pragma once

#include "BounceHook.h"
#include "HelperWindow.h"

#include "common/account/ListenLaterClient.h"
#include "common/account/SettingsFile.h"
#include "platform/linux/desktop/QuitSignals.h"
#include "platform/linux/desktop/SingleInstance.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// The helper application: owns the settings, the web client, the bounce
// watcher, the panel window and the tray icon; runs the start-up sequence and
// the diagnostic switches; hides instead of quitting unless the session ends
// or the tray's quit item is chosen. Message thread only.
class KestrelixHelperApp : public juce::JUCEApplication
{
public:
    class Tray;

    KestrelixHelperApp();
    ~KestrelixHelperApp() override;

    const juce::String getApplicationName() override { return "Tessane Helper"; }
    const juce::String getApplicationVersion() override { return "1.2.0"; }
    // Our own per-user lock (taken in main, before JUCE starts) keeps one
    // helper per user; JUCE's lock could not reach the running one on Linux.
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    // The lock taken by main for this run, served once the message loop runs.
    static void adoptSingleInstance (std::unique_ptr<kestrelix::SingleInstance> instance);
    // The settings namespace main checked (empty when unset).
    static void setSettingsNamespace (const juce::String& ns);

    void pushBounceState();
    void setUpBounceFolder();
    void chooseBounceFolder();
    void offerFinderSetup (const juce::File& folder);
    juce::String bounceExpiryLabel() const;

    void togglePanel();
    void showPanelStep();
    void showTrayMenu();
    void onTrayPick (int tag);
    void rememberWindowPos();
    juce::Rectangle<int> savedWindowPos (int height) const;

private:
    bool settingsAreOpen() const noexcept { return settingsOpen; }
    juce::String setting (const char* key) const;
    bool boolSetting (const char* key, bool fallback) const;
    int intSetting (const char* key, int fallback) const;
    void writeSettings (const std::function<void (kestrelix::SettingsFile::Values&)>& change);

    bool isReallyWatching() const;
    void installPanelCallbacks();
    void installWatcherCallbacks();
    void onUploaded (const juce::String& title, const juce::String& link, const juce::String& token,
                     const juce::String& lossyKind);
    void onBounceDefaults (int expiryIdx, const juce::String& pin, bool download, bool copyLink);
    void adoptFolder (const juce::File& folder);

    // Start-up step 10; true when a diagnostic mode took over.
    bool runDiagnosticMode();
    void runSnapshot (const juce::File& png);
    void runAdopt (const juce::String& value);
    // Adopts "music" or a full path and returns the adopt report line; also
    // what a later start hands to this helper.
    juce::String adoptFor (const juce::String& target);
    void runFinderSetup (const juce::String& value);
    void decideIntroduction();

    std::unique_ptr<kestrelix::SettingsFile> settings;
    bool settingsOpen = false;
    std::unique_ptr<kestrelix::ListenLaterClient> client;
    std::unique_ptr<kestrelix::BounceHook> watcher;
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<kestrelix::HelperWindow> window;
    kestrelix::PanelHook* panel = nullptr;
    std::unique_ptr<Tray> tray;
    std::unique_ptr<kestrelix::QuitSignals> quitSignals;
};
