// Posts one bounce notification through the helper's platform functions and
// handles its clicks as the helper does (the studio opens for the clicked
// link; "copy link" fills the clipboard), until SIGTERM or 60 s.
//   tessane_notify_probe <title> <body> <link> <token> [times]
#include "common/account/ListenLaterClient.h"
#include "common/account/SettingsFile.h"
#include "common/seams/HelperPlatform.h"
#include "platform/linux/desktop/QuitSignals.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>

int main (int argc, char* argv[])
{
    if (argc != 5 && argc != 6)
    {
        std::fprintf (stderr, "usage: tessane_notify_probe title body link token [times]\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    auto* mm = juce::MessageManager::getInstance();
    kestrelix::SettingsFile settings (kestrelix::SettingsFile::defaultFolder());
    settings.reload();
    kestrelix::ListenLaterClient client (settings);

    kestrelixInitNotifications ([&client] (const juce::String& token, bool)
                                { juce::MessageManager::callAsync ([&client, token]
                                                                   {
            std::printf ("open-studio\n");
            std::fflush (stdout);
            client.openStudioInBrowser (token); }); });
    const int times = argc == 6 ? juce::jlimit (1, 10, std::atoi (argv[5])) : 1;
    for (int i = 0; i < times; ++i)
    {
        kestrelixNotifyUploaded (juce::String::fromUTF8 (argv[1]), juce::String::fromUTF8 (argv[2]),
                                 juce::String::fromUTF8 (argv[3]), juce::String::fromUTF8 (argv[4]));
        juce::Thread::sleep (300); // the first id is known before the second goes out
    }
    std::printf ("posted\n");
    std::fflush (stdout);

    kestrelix::QuitSignals signals ([mm]
                                    { mm->stopDispatchLoop(); });
    juce::Timer::callAfterDelay (60000, [mm]
                                 { mm->stopDispatchLoop(); });
    mm->runDispatchLoop();
    return 0;
}
