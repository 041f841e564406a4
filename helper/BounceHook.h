#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace kestrelix
{
class ListenLaterClient;
class SettingsFile;

// What the application needs of the bounce-folder watcher. The watcher itself
// lives in its own files; the application reaches it only through this face,
// made by makeBounceWatcher. Message thread only.
class BounceHook
{
public:
    virtual ~BounceHook() = default;

    // Both "Bounced" and "Uploaded" exist inside folder, or could be made.
    virtual bool ensureStructure (const juce::File& folder) = 0;
    // Adopts the folder (remembered as "bounceFolder") and starts watching it.
    virtual void setFolder (const juce::File& folder) = 0;
    // Stops watching and forgets the folder.
    virtual void forgetFolder() = 0;
    // Restores the saved folder and watches it when it still exists.
    virtual void restoreFromSettings() = 0;

    virtual juce::File getRoot() const = 0;
    virtual bool isWatching() const = 0;
    virtual int getSentCount() const = 0;

    // Link defaults for the next upload the watcher starts.
    struct Defaults
    {
        int expiryDays = 7;
        bool burn = false;
        juce::String pin;
        bool download = false;
        bool copyLink = false;
    };
    virtual void setDefaults (const Defaults& defaults) = 0;
    virtual Defaults getDefaults() const = 0;

    // Installed by the application before restoreFromSettings.
    std::function<bool()> canUpload;
    std::function<void()> onChanged;
    std::function<void (const juce::String& title, const juce::String& link, const juce::String& token,
                        const juce::String& lossyKind)>
        onUploaded;
};

// Makes the watcher on the client and the user settings; null while the
// helper is built without one. Defined beside the watcher.
std::unique_ptr<BounceHook> makeBounceWatcher (ListenLaterClient& client, SettingsFile& settings);
} // namespace kestrelix
