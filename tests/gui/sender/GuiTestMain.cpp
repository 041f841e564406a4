// gtest main for the window tests: JUCE's run-time on this thread, after
// the X server has the window-manager atoms. A bare Xvfb runs no window
// manager, so they do not exist; JUCE looks them up without creating them and, in a
// plug-in (no error handler of its own), Xlib's default handler would end
// the process on the first window's minimised check.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    auto* display = XOpenDisplay (nullptr);
    if (display != nullptr)
    {
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            XInternAtom (display, name, False);
        // Kept open: the server forgets its atoms when its last client leaves.
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const int failed = RUN_ALL_TESTS();
    if (display != nullptr)
        XCloseDisplay (display);
    return failed;
}
