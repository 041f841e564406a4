// Start-up modes of the helper: the diagnostic switches, the introduction,
// and the bounce-folder set-up they share with the panel.
#include "HelperTray.h"

#include "HelperPanel.h"
#include "HelperRun.h"
#include "SafeFiles.h"

#include "common/seams/HelperPlatform.h"

#include <cstdio>
#include <cstdlib>

namespace
{
// Returns an empty string when the variable is unset, and otherwise decodes its value as UTF-8.
juce::String env (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}

// One leading and one trailing quotation mark (single or double) go.
juce::String unquoted (juce::String value)
{
    // The two ends are checked separately, so mismatched marks also go: `'abc"` becomes `abc`, and
    // `"My Music"` becomes `My Music`.
    if (value.startsWithChar ('"') || value.startsWithChar ('\''))
        value = value.substring (1);
    if (value.endsWithChar ('"') || value.endsWithChar ('\''))
        value = value.dropLastCharacters (1);
    return value;
}

juce::File folderFrom (const juce::String& text)
{
    // A relative path from the command line is resolved against the directory the helper was
    // started in.
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

void printOut (const juce::String& text)
{
    // Flushed immediately so that a script reading the pipe sees the line even when the helper
    // quits right after.
    std::fputs (text.toRawUTF8(), stdout);
    std::fflush (stdout);
}

void printErr (const juce::String& text)
{
    std::fputs (text.toRawUTF8(), stderr);
    std::fflush (stderr);
}

bool makeStructure (const juce::File& folder)
{
    // The check short-circuits: when Bounced cannot be made, Uploaded is not attempted.
    return folder.getChildFile ("Bounced").createDirectory().wasOk()
           && folder.getChildFile ("Uploaded").createDirectory().wasOk();
}
} // namespace

// Returns true when one of the diagnostic runs has taken over start-up, so the caller does not go
// on with a normal launch; each run reads its argument from its own environment variable.
bool KestrelixHelperApp::runDiagnosticMode()
{
    switch (kestrelix::HelperRuns::fromEnvironment())
    {
        case kestrelix::HelperRun::snapshot:
            runSnapshot (folderFrom (env ("KESTRELIX_HELPER_SNAPSHOT")));
            return true;
        case kestrelix::HelperRun::trayMenu:
            // The tray menu description is printed and the helper quits without showing anything.
            printOut (kestrelixDescribeNativeMenu (Tray::menuItems()));
            quit();
            return true;
        case kestrelix::HelperRun::adopt:
            runAdopt (env ("KX_HELPER_ADOPT"));
            return true;
        case kestrelix::HelperRun::finderSetup:
            runFinderSetup (env ("KX_HELPER_FINDER_SETUP"));
            return true;
        case kestrelix::HelperRun::normal:
            break;
    }
    return false;
}

// Shows the window at a fixed 388 by 656 with the Dock icon hidden, then either hands control to
// the panel's scripted run or takes a single PNG still of the window content after 150 ms.
void KestrelixHelperApp::runSnapshot (const juce::File& png)
{
    kestrelixSetDockVisible (false);
    window->setBounds (0, 0, 388, 656);
    window->setVisible (true);

    // The scripted panel run belongs to the panel; without one the still is taken.
    const auto autostage = env ("KX_HELPER_AUTOSTAGE");
    if (auto* real = dynamic_cast<kestrelix::HelperPanel*> (panel); real != nullptr && autostage.isNotEmpty())
    {
        const auto& path = png.getFullPathName();
        // The prefix is the path before the last ".png", in any case, so "/tmp/shot.PNG" gives
        // "/tmp/shot"; a path without ".png" is used whole.
        const int at = path.lastIndexOfIgnoreCase (".png");
        const auto prefix = at >= 0 ? path.substring (0, at) : path;
        real->debugAutoRun (folderFrom (autostage), prefix, []
                            { quit(); });
        return;
    }
    juce::Timer::callAfterDelay (150, [this, png]
                                 {
        // The still shows the screen at its own height, whether or not the
        // panel's tick has resized the window yet.
        if (auto* real = dynamic_cast<kestrelix::HelperPanel*> (panel))
            real->fitWindow();
        if (window != nullptr)
            if (auto* content = window->getContentComponent())
            {
                // The still is captured at twice the component's size.
                const auto image = content->createComponentSnapshot (content->getLocalBounds(), true, 2.0f);
                juce::MemoryOutputStream bytes (16384);
                juce::PNGImageFormat().writeImageToStream (image, bytes);
                // The old file is removed before the new one is created; a failure in either step
                // reports an error on stderr and sets the exit code to 1.
                if (! kestrelix::SafeFiles::removeRegularFile (png)
                    || ! kestrelix::SafeFiles::createPrivate (png, bytes.getData(), bytes.getDataSize()))
                {
                    printErr ("snapshot: cannot write " + png.getFullPathName() + "\n");
                    setApplicationReturnValue (1);
                }
            }
        quit(); });
}

void KestrelixHelperApp::runAdopt (const juce::String& value)
{
    printOut (adoptFor (kestrelix::HelperRuns::adoptTarget (value)));
    // The helper quits 400 ms after printing rather than at once.
    juce::Timer::callAfterDelay (400, []
                                 { quit(); });
}

// "music" sets up the default folder, and an absolute path adopts that folder; any other value
// changes nothing and only reports. The report gives the root (empty when there is none) and 1 or
// 0 for Bounced, Uploaded and watching.
juce::String KestrelixHelperApp::adoptFor (const juce::String& target)
{
    if (target == "music")
        setUpBounceFolder();
    else if (juce::File::isAbsolutePath (target))
        adoptFolder (juce::File (target));

    const auto root = watcher != nullptr ? watcher->getRoot() : juce::File();
    const bool hasRoot = root != juce::File();
    return juce::String::formatted ("adopt: root=%s bounced=%d uploaded=%d watching=%d\n",
                                    hasRoot ? root.getFullPathName().toRawUTF8() : "",
                                    hasRoot && root.getChildFile ("Bounced").isDirectory() ? 1 : 0,
                                    hasRoot && root.getChildFile ("Uploaded").isDirectory() ? 1 : 0,
                                    isReallyWatching() ? 1 : 0);
}

void KestrelixHelperApp::runFinderSetup (const juce::String& value)
{
    const auto folder = folderFrom (unquoted (value));
    // The structure's result is ignored; only the sidebar and icon outcomes appear in the printed
    // line.
    makeStructure (folder);
    const bool sidebar = kestrelixAddToFinderSidebar (folder.getFullPathName());
    const bool icon = kestrelixSetFolderIcon (folder.getFullPathName());
    printOut (juce::String::formatted ("finder-setup: sidebar=%d icon=%d path=%s\n", sidebar ? 1 : 0, icon ? 1 : 0,
                                       folder.getFullPathName().toRawUTF8()));
    quit();
}

void KestrelixHelperApp::decideIntroduction()
{
    // When the settings cannot be opened, the introduction counts as not seen.
    const bool notSeen = ! settingsAreOpen() || ! boolSetting ("introSeen", false);
    const bool folderSet = watcher != nullptr && watcher->getRoot() != juce::File();
    // Only the variable's presence counts; even an empty value forces the introduction.
    const bool forced = std::getenv ("KX_HELPER_INTRO") != nullptr;

    auto showBeat = [this] (int beat)
    {
        panel->introBeat = beat;
        panel->settingsOpen = false;
        panel->repaint();
        showPanelStep();
    };

    // Beat one runs on a first run or when forced; with no panel, or a folder already set, the
    // helper stays in the menu bar; otherwise only beat two, the folder step, is shown.
    if (panel != nullptr && (forced || notSeen))
    {
        showBeat (1);
        printErr ("intro: FIRST RUN - beat one\n");
    }
    else if (panel == nullptr || folderSet)
    {
        printErr ("intro: seen, and a folder exists - staying in the menu bar\n");
    }
    else
    {
        showBeat (2);
        printErr ("intro: no bounce folder - beat two only\n");
    }
}

void KestrelixHelperApp::adoptFolder (const juce::File& folder)
{
    // When the watcher is missing or the folders cannot be made, nothing changes and no Finder
    // offer appears.
    if (watcher == nullptr || ! watcher->ensureStructure (folder))
        return;
    watcher->setFolder (folder);
    pushBounceState();
    offerFinderSetup (folder);
}

void KestrelixHelperApp::setUpBounceFolder()
{
    adoptFolder (juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Tessane"));
}

void KestrelixHelperApp::chooseBounceFolder()
{
    // The chooser is held in a member so that it stays alive until its asynchronous callback runs.
    chooser = std::make_unique<juce::FileChooser> ("Where should the Tessane folder live?",
                                                   juce::File::getSpecialLocation (juce::File::userMusicDirectory),
                                                   juce::String(), true, false);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [this] (const juce::FileChooser& fc)
                          {
                              const auto picked = fc.getResult();
                              if (picked == juce::File() || ! picked.isDirectory())
                                  return;
                              // A folder already named Tessane is adopted as it is; any other pick
                              // gets a Tessane folder inside it, so picking Music gives
                              // Music/Tessane.
                              adoptFolder (picked.getFileName() == "Tessane" ? picked
                                                                             : picked.getChildFile ("Tessane"));
                          });
}

void KestrelixHelperApp::offerFinderSetup (const juce::File& folder)
{
    printErr ("finder-offer: " + folder.getFullPathName() + "\n");

    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::NoIcon)
                             .withTitle ("your bounce folder is in " + folder.getParentDirectory().getFileName())
                             .withMessage ("anything you bounce into Bounced sends itself, then moves to Uploaded so "
                                           "the folder never becomes a junk drawer.\n\nshall we mark it with the "
                                           "tessane icon so it is easy to spot? (drag it to your finder sidebar to "
                                           "keep it handy.)")
                             .withButton ("Yes")
                             .withButton ("No");
    const auto& path = folder.getFullPathName();
    // The path is captured by value for the callback; a result of 1 is the "Yes" button.
    juce::AlertWindow::showAsync (options, [path] (int result)
                                  {
        if (result == 1)
        {
            kestrelixAddToFinderSidebar (path);
            kestrelixSetFolderIcon (path);
        } });
}
