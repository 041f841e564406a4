#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace kestrelix
{
class SettingsFile;
}

// What the helper needs from the desktop beyond the framework. Callers are the
// same on every platform; each platform brings its own implementation
// (platform/linux/desktop/ on Linux). Every function is for the message thread
// and reports failure only through its result: none throws, none blocks on a
// missing desktop service.

//==============================================================================
// Start-up, login and quit.

// Starts the helper at login from now on: at most one attempt per settings
// file, recorded in its key "helperLoginItemDone2" (written at once). Only an
// installed helper registers; a copy run from a build folder does nothing and
// leaves the key alone. On Linux: an XDG autostart entry, never written over
// an existing file.
void kestrelixRegisterLoginItem (kestrelix::SettingsFile& settings);

// Shows (true) or hides the application's dock icon. No dock on Linux: nothing.
void kestrelixSetDockVisible (bool visible);

// True only while the current quit request comes from a log-out, restart or
// shut-down (on Linux: SIGTERM or SIGHUP arrived). Any thread.
bool kestrelixQuitIsSystemLogout();

// The callback runs when the user opens the already running helper again.
// On Linux a second start reaches the first through the single-instance
// socket instead, so the callback is only kept.
void kestrelixInstallReopenHandler (std::function<void()> callback);

//==============================================================================
// Folder events.

// Watches the entries of one folder (the bounce folder's "Bounced"); a new
// call replaces the running watch, so at most one folder is watched. The
// callback runs on the message thread some time after an entry changed, and
// also periodically, so file systems that send no events are still rescanned.
// A folder that disappears and comes back is watched again by itself.
// False when the watch could not be started (the callback is then dropped).
bool kestrelixStartWatching (const juce::String& folder, std::function<void()> onChanged);

// No change callback runs after this returns, not even one already queued.
void kestrelixStopWatching();

// True while the watch started last is armed and delivering events. False
// after a stop, a failed start, or while its folder is gone (deleted,
// unmounted) or the system refused a watch; the watch keeps trying to re-arm
// and keeps calling back periodically meanwhile, so callers can show
// "not watching" instead of believing a dead watch.
bool kestrelixWatchIsAlive();

//==============================================================================
// File-manager integration.

// Adds the folder to the file manager's sidebar. True when an entry was added
// (false when it was already there, or on failure). On Linux: one line in the
// GTK bookmarks file, written atomically.
bool kestrelixAddToFinderSidebar (const juce::String& folder);

// Gives the folder the helper's icon. False when the icon file that ships
// beside the executable is missing or nothing could be set.
bool kestrelixSetFolderIcon (const juce::String& folder);

// Shows the item selected in a file-manager window. Nothing calls it yet.
void kestrelixRevealInFinder (const juce::String& path);

//==============================================================================
// Notifications.

// Called once at start-up before any notification. onClick receives the
// token of a notification the user clicked (copy flag false: the helper then
// opens that link in the studio); it may be called on any thread and must
// post its work to the message thread.
void kestrelixInitNotifications (std::function<void (const juce::String& token, bool copy)> onClick);

// Posts one notification for a finished upload, with a "copy link" action
// that puts the link on the clipboard. A later one for the same token
// replaces it. Never blocks, failures are silent; link and token stay in
// memory only.
void kestrelixNotifyUploaded (const juce::String& title, const juce::String& body, const juce::String& link,
                              const juce::String& token);

//==============================================================================
// Native menu.

// Pops up a menu of items ("-" is a separator) at the pointer. onPick runs
// once on the message thread with the 1-based position of the chosen item
// (separators counted) or 0 when the menu was dismissed.
void kestrelixShowNativeMenu (const juce::StringArray& items, std::function<void (int)> onPick);

// A multi-line description of the menu kestrelixShowNativeMenu would show:
// "class=<name> font=<face>@<size> items=<n>" then one "  [<tag>] <text>"
// line per item ("(separator)" for "-").
juce::String kestrelixDescribeNativeMenu (const juce::StringArray& items);
