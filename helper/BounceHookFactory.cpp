// The application's face of the bounce watcher: the watcher on the platform's
// folder events, its state file beside the shared settings.
#include "BounceHook.h"
#include "BounceWatcher.h"

#include "common/seams/HelperPlatform.h"

namespace kestrelix
{
namespace
{
    // Adapts BounceWatcher to the BounceHook interface: every call is forwarded, and the watcher's
    // callbacks are routed to the hook's own.
    class WatcherHook final : public BounceHook
    {
    public:
        // The state folder is the settings file's parent, so the state file sits beside the shared
        // settings; the platform's start and stop calls supply the folder events. An unset
        // canUpload on the hook counts as allowed.
        WatcherHook (ListenLaterClient& client, SettingsFile& settings)
            : watcher (client, settings, settings.getFile().getParentDirectory(),
                       { [] (const juce::String& folder, std::function<void()> changedFn)
                         { return kestrelixStartWatching (folder, std::move (changedFn)); },
                         []
                         { kestrelixStopWatching(); } })
        {
            // The application installs its callbacks on the hook after this.
            watcher.canUpload = [this]
            { return ! canUpload || canUpload(); };
            // The watcher's callbacks read the hook's members when they fire, so callbacks the
            // application installs later still take effect, and unset ones do nothing.
            watcher.onChanged = [this]
            {
                if (onChanged)
                    onChanged();
            };
            watcher.onUploaded = [this] (const juce::String& title, const juce::String& link,
                                         const juce::String& token, const juce::String& lossyKind)
            {
                if (onUploaded)
                    onUploaded (title, link, token, lossyKind);
            };
        }

        bool ensureStructure (const juce::File& folder) override { return BounceWatcher::ensureStructure (folder); }
        void setFolder (const juce::File& folder) override { watcher.setFolder (folder); }
        void forgetFolder() override { watcher.forgetFolder(); }
        void restoreFromSettings() override { watcher.restoreFromSettings(); }
        juce::File getRoot() const override { return watcher.getRoot(); }
        bool isWatching() const override { return watcher.isWatching(); }
        int getSentCount() const override { return watcher.getSentCount(); }

        // Copied into the watcher's public fields, which are read when the next upload starts.
        void setDefaults (const Defaults& d) override
        {
            watcher.expiryDays = d.expiryDays;
            watcher.burn = d.burn;
            watcher.pin = d.pin;
            watcher.download = d.download;
            watcher.copyLink = d.copyLink;
        }

        Defaults getDefaults() const override
        {
            // Listed in the order of Defaults' fields for aggregate initialisation.
            return { watcher.expiryDays, watcher.burn, watcher.pin, watcher.download, watcher.copyLink };
        }

    private:
        // Destroyed along with the hook; the watcher's destructor stops the timer and the platform
        // watch.
        BounceWatcher watcher;
    };
} // namespace

std::unique_ptr<BounceHook> makeBounceWatcher (ListenLaterClient& client, SettingsFile& settings)
{
    return std::make_unique<WatcherHook> (client, settings);
}
} // namespace kestrelix
