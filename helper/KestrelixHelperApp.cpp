/*
 * Runs the helper application's lifetime. initialise opens the settings, then builds the upload
 * client, the panel window, the bounce watcher (when this run kind may watch), notifications, and
 * finally the tray and the single-instance server; shutdown takes them down again. Every settings
 * read goes through setting, which returns empty while the file is not open, and every write goes
 * through writeSettings. Callbacks from the panel and the watcher come back here: bounce defaults
 * are clamped, given to the watcher and saved, while watcher changes and finished uploads reach
 * the panel and the notifications.
 */
#include "KestrelixHelperApp.h"

#include "ExpiryChoices.h"
#include "HelperPanel.h"
#include "HelperRun.h"
#include "HelperTray.h"
#include "Trace.h"

#include "common/seams/HelperPlatform.h"

#include <cstdio>
#include <cstdlib>

namespace
{
// Held at file scope: adoptSingleInstance and setSettingsNamespace fill these in, and initialise
// reads them. gNamespaceSet tells "no namespace" apart from a set one.
std::unique_ptr<kestrelix::SingleInstance> gInstance;
juce::String gSettingsNamespace;
bool gNamespaceSet = false;

bool envSet (const char* name)
{
    return std::getenv (name) != nullptr;
}
} // namespace

KestrelixHelperApp::KestrelixHelperApp() = default;

// Resetting a pointer that is already null does nothing, so this is harmless after shutdown; it
// also frees chooser and settings, which shutdown does not reset.
KestrelixHelperApp::~KestrelixHelperApp()
{
    // Release what shutdown left, in the reverse order of making.
    tray.reset();
    window.reset();
    chooser.reset();
    watcher.reset();
    client.reset();
    settings.reset();
}

void KestrelixHelperApp::adoptSingleInstance (std::unique_ptr<kestrelix::SingleInstance> instance)
{
    gInstance = std::move (instance);
}

void KestrelixHelperApp::setSettingsNamespace (const juce::String& ns)
{
    gSettingsNamespace = ns;
    gNamespaceSet = true;
}

//==============================================================================
juce::String KestrelixHelperApp::setting (const char* key) const
{
    // Returns empty while the settings failed to load, so each caller's fallback applies.
    return settingsOpen ? settings->getValue (key) : juce::String();
}

bool KestrelixHelperApp::boolSetting (const char* key, bool fallback) const
{
    const auto value = setting (key).trim();
    if (value.isEmpty())
        return fallback;
    // Only "1" or "true" (in any case) count as true, so "yes" reads false; an empty or blank
    // value gives the fallback.
    return value == "1" || value.equalsIgnoreCase ("true");
}

int KestrelixHelperApp::intSetting (const char* key, int fallback) const
{
    const auto value = setting (key).trim();
    // A value that is not a number reads as 0, not as the fallback.
    return value.isEmpty() ? fallback : value.getIntValue();
}

void KestrelixHelperApp::writeSettings (const std::function<void (kestrelix::SettingsFile::Values&)>& change)
{
    // Every change reaches the disk at once: a SIGKILL or a lost X server
    // would lose a delayed save.
    if (settingsOpen)
        settings->write (change);
}

//==============================================================================
void KestrelixHelperApp::initialise (const juce::String&)
{
    quitSignals = std::make_unique<kestrelix::QuitSignals> ([this]
                                                            { systemRequestedQuit(); });

    // The trace file is used only when the variable is non-empty, and its path is resolved against
    // the working folder.
    if (const char* tracePath = std::getenv ("KX_HELPER_TRACE"); tracePath != nullptr && *tracePath != 0)
        kxtrace::open (juce::File::getCurrentWorkingDirectory().getChildFile (tracePath));
    kxtrace::makeWatchdog();
    kxtrace::log ("initialise");

    settings = std::make_unique<kestrelix::SettingsFile> (
        gNamespaceSet ? kestrelix::SettingsFile::defaultFolder (gSettingsNamespace)
                      : kestrelix::SettingsFile::defaultFolder());
    // Whether the file loaded decides whether any setting can be read or written in this run.
    settingsOpen = settings->reload();

    client = std::make_unique<kestrelix::ListenLaterClient> (*settings);

    // panel is a non-owning pointer into the window's content; the window owns the panel.
    window = std::make_unique<kestrelix::HelperWindow> (std::make_unique<kestrelix::HelperPanel> (*client));
    panel = window->getPanel();
    if (panel != nullptr)
    {
        // Hides the window the same way togglePanel does: stops the audition, saves the position,
        // then hides.
        panel->onHide = [this]
        {
            if (window == nullptr)
                return;
            if (panel != nullptr)
                panel->stopAudition();
            rememberWindowPos();
            window->setVisible (false);
        };
        panel->onMoved = [this]
        { rememberWindowPos(); };
    }

    // Only the namespace's one helper watches the bounce folder: a snapshot
    // would upload real bounces while the picture is taken, and the other
    // switches run beside a running helper without its lock.
    if (settingsOpen && kestrelix::HelperRuns::runsWatcher (kestrelix::HelperRuns::fromEnvironment()))
    {
        watcher = kestrelix::makeBounceWatcher (*client, *settings);
        if (watcher != nullptr)
        {
            kestrelix::BounceHook::Defaults defaults;
            // The watcher's expiry is read from the stored day count with a 7-day fallback; the
            // panel instead reads the stored index below.
            defaults.expiryDays = intSetting ("bounceExpiryDays", 7);
            defaults.burn = boolSetting ("bounceBurn", false);
            defaults.pin = setting ("bouncePin");
            defaults.download = boolSetting ("bounceDownload", false);
            defaults.copyLink = boolSetting ("bounceCopyLink", false);
            watcher->setDefaults (defaults);
            // The callbacks are installed before restoreFromSettings runs.
            installWatcherCallbacks();
            watcher->restoreFromSettings();
        }
    }

    // The work is done later on the message thread, and the app is looked up again at that point,
    // so nothing happens once the client is gone.
    kestrelixInitNotifications ([] (const juce::String& token, bool)
                                { juce::MessageManager::callAsync ([token]
                                                                   {
            if (auto* app = dynamic_cast<KestrelixHelperApp*> (juce::JUCEApplication::getInstance());
                app != nullptr && app->client != nullptr)
                app->client->openStudioInBrowser (token); }); });

    if (panel != nullptr)
    {
        installPanelCallbacks();
        if (settingsOpen)
        {
            // The index is clamped to 0..3, with 2 as the fallback.
            panel->settingsExpiryIdx = juce::jlimit (0, 3, intSetting ("bounceExpiryIdx", 2));
            panel->settingsDownload = boolSetting ("bounceDownload", false);
            panel->settingsCopyLink = boolSetting ("bounceCopyLink", false);
            panel->setDefaultPin (setting ("bouncePin"));
        }
        pushBounceState();
    }

    // A diagnostic run stops here, so it gets no login item, tray, reopen handler, instance
    // serving or introduction.
    if (runDiagnosticMode())
        return;

    if (settingsOpen)
        kestrelixRegisterLoginItem (*settings);
    tray = std::make_unique<Tray> (*this);
    kestrelixInstallReopenHandler ([this]
                                   {
        kestrelixSetDockVisible (true);
        showPanelStep(); });
    // Requests from other starts are served only when this process holds the lock.
    if (gInstance != nullptr)
    {
        kestrelix::SingleInstance::Requests requests;
        requests.show = [this]
        { anotherInstanceStarted ({}); };
        requests.adopt = [this] (const juce::String& folder)
        { return adoptFor (folder); };
        gInstance->serve (std::move (requests));
    }
    decideIntroduction();
}

void KestrelixHelperApp::shutdown()
{
    // Saved first, while the window still exists to read from.
    rememberWindowPos();
    // The watcher was built on the client and the settings, so it goes before the client.
    watcher.reset();
    tray.reset();
    window.reset();
    // The window owned the panel, so the pointer is cleared once the window is gone.
    panel = nullptr;
    client.reset();
    gInstance.reset();
    quitSignals.reset();
    kxtrace::dog.reset();
}

void KestrelixHelperApp::anotherInstanceStarted (const juce::String&)
{
    kestrelixSetDockVisible (true);
    showPanelStep();
}

// Only a system logout quits the app. Any other quit request just hides the window and the dock
// entry, and the app keeps running.
void KestrelixHelperApp::systemRequestedQuit()
{
    if (kestrelixQuitIsSystemLogout())
    {
        quit();
        return;
    }

    if (window != nullptr)
    {
        if (panel != nullptr)
            panel->stopAudition();
        window->setVisible (false);
    }
    kestrelixSetDockVisible (false);
}

//==============================================================================
void KestrelixHelperApp::installPanelCallbacks()
{
    panel->onIntroSeen = [this]
    { writeSettings ([] (auto& v)
                     { v["introSeen"] = "1"; }); };
    panel->onIntroDone = [this]
    { writeSettings ([] (auto& v)
                     { v["introDone"] = "1"; }); };
    panel->onSetUpFolder = [this]
    { setUpBounceFolder(); };
    panel->onChooseFolder = [this]
    { chooseBounceFolder(); };
    panel->onStopWatching = [this]
    {
        if (watcher == nullptr)
            return;
        watcher->forgetFolder();
        pushBounceState();
    };
    panel->onBounceDefaults = [this] (int idx, const juce::String& pin, bool download, bool copyLink)
    {
        onBounceDefaults (idx, pin, download, copyLink);
    };
}

void KestrelixHelperApp::installWatcherCallbacks()
{
    // With no panel, uploads are always allowed. Otherwise they wait while the panel holds a
    // staged or ready file, and go ahead only when the client is idle.
    watcher->canUpload = [this]
    {
        if (panel == nullptr)
            return true;
        if (panel->holdsStagedOrReady())
            return false;
        return client != nullptr && client->getState() == kestrelix::ClientState::Idle;
    };
    watcher->onChanged = [this]
    { pushBounceState(); };
    watcher->onUploaded = [this] (const juce::String& title, const juce::String& link, const juce::String& token,
                                  const juce::String& lossy)
    { onUploaded (title, link, token, lossy); };
}

void KestrelixHelperApp::onBounceDefaults (int expiryIdx, const juce::String& pin, bool download, bool copyLink)
{
    if (watcher == nullptr)
        return;

    // Days and burn come from the clamped row. The pin keeps only digits, so "12-34" becomes
    // "1234".
    const int idx = juce::jlimit (0, 3, expiryIdx);
    const auto& choice = kestrelix::kExpiry[(size_t) idx];
    kestrelix::BounceHook::Defaults defaults;
    defaults.expiryDays = choice.days;
    defaults.burn = choice.burn;
    defaults.pin = pin.retainCharacters ("0123456789");
    defaults.download = download;
    defaults.copyLink = copyLink;
    watcher->setDefaults (defaults);

    // The index and its derived days and burn are saved together, because startup reads the days
    // for the watcher and the index for the panel.
    writeSettings ([&] (auto& v)
                   {
        v["bounceCopyLink"] = copyLink ? "1" : "0";
        v["bounceExpiryIdx"] = juce::String (idx);
        v["bounceExpiryDays"] = juce::String (choice.days);
        v["bounceBurn"] = choice.burn ? "1" : "0";
        v["bouncePin"] = defaults.pin;
        v["bounceDownload"] = download ? "1" : "0"; });
}

void KestrelixHelperApp::onUploaded (const juce::String& title, const juce::String& link, const juce::String& token,
                                     const juce::String& lossyKind)
{
    // A file the service took without giving a usable link is still sent;
    // there is just nothing to copy, so the text does not claim a copy.
    const bool copied = watcher != nullptr && watcher->getDefaults().copyLink && link.isNotEmpty();
    if (copied)
        juce::SystemClipboard::copyTextToClipboard (link);

    // The body starts with the lossy kind when there is one, then adds either the copied note or
    // how long the link lasts.
    const juce::String base = lossyKind.isNotEmpty() ? "sent as an " + lossyKind : juce::String ("sent");
    const juce::String body = copied ? base + juce::String::fromUTF8 (" \xc2\xb7 link copied")
                                     : base + juce::String::fromUTF8 (" \xc2\xb7 ") + bounceExpiryLabel();
    kestrelixNotifyUploaded (title, body, link, token);
}

juce::String KestrelixHelperApp::bounceExpiryLabel() const
{
    // With no watcher the label is "7 days". Otherwise burn gives "after 1 play", one day gives
    // "24 hours", and 3 gives "3 days".
    if (watcher == nullptr)
        return "7 days";
    const auto defaults = watcher->getDefaults();
    if (defaults.burn)
        return "after 1 play";
    if (defaults.expiryDays == 1)
        return "24 hours";
    return juce::String (defaults.expiryDays) + " days";
}

bool KestrelixHelperApp::isReallyWatching() const
{
    // A watch whose folder went away (deleted, unmounted) or that the system
    // refused is not shown as watching while the platform re-arms it.
    return watcher != nullptr && watcher->isWatching() && kestrelixWatchIsAlive();
}

void KestrelixHelperApp::pushBounceState()
{
    // While KX_HELPER_SNAP_FACE is set the panel's bounce fields are left as they are.
    if (panel == nullptr || envSet ("KX_HELPER_SNAP_FACE"))
        return;

    // The folder shows empty when there is no watcher or its root is a default File.
    panel->folderPath = watcher != nullptr && watcher->getRoot() != juce::File() ? watcher->getRoot().getFullPathName()
                                                                                 : juce::String();
    panel->watching = isReallyWatching();
    panel->sentCount = watcher != nullptr ? watcher->getSentCount() : 0;
    // The panel is repainted only when its settingsOpen flag is set.
    if (panel->settingsOpen)
        panel->repaint();
}
