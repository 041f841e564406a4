// The tray icon and menu, and the opening, closing and placing of the panel
// window.
#include "HelperTray.h"

#include "HelperRun.h"
#include "WindowPlacement.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include "common/seams/HelperPlatform.h"
#include "platform/linux/desktop/StatusNotifierItem.h"

// The fallback icon: a popup-menu click (usually the right button) opens the native menu, and any
// other press opens or closes the panel.
class KestrelixHelperApp::Tray::X11Icon : public juce::SystemTrayIconComponent
{
public:
    explicit X11Icon (KestrelixHelperApp& a) : app (a)
    {
        // The same image is passed both as the normal icon and as its template.
        const auto image = iconImage (40);
        setIconImage (image, image);
        setIconTooltip (tooltip);
    }

    void mouseDown (const juce::MouseEvent& event) override
    {
        if (event.mods.isPopupMenu())
            app.showTrayMenu();
        else
            app.togglePanel();
    }

private:
    KestrelixHelperApp& app;
};

// Tries the StatusNotifierItem first and keeps it only if it registers within the wait. Otherwise
// it is dropped and the X11 icon is made, so exactly one of item and x11 ends up set.
KestrelixHelperApp::Tray::Tray (KestrelixHelperApp& app)
{
    {
        kestrelix::StatusNotifierItem::Setup setup;
        setup.title = "Tessane Helper";
        setup.tooltip = tooltip;
        setup.icon = iconImage (48);
        setup.menu = menuItems();
        setup.onActivate = [&app]
        { app.togglePanel(); };
        // Tags match the positions in menuItems and are handled by onTrayPick.
        setup.onMenuPick = [&app] (int tag)
        { app.onTrayPick (tag); };
        setup.onContextMenu = [&app]
        { app.showTrayMenu(); }; // hosts without dbusmenu
        item = std::make_unique<kestrelix::StatusNotifierItem> (setup);
        // Start-up waits briefly for the watcher's answer; without a watcher
        // the answer is an immediate error.
        if (item->waitRegistered (1500))
            return;
        item.reset();
    }
    x11 = std::make_unique<X11Icon> (app);
}

KestrelixHelperApp::Tray::~Tray() = default;

// Positions 1, 2, 3 and 5 map to the cases in onTrayPick; the "-" at position 4 is a separator and
// has no case.
juce::StringArray KestrelixHelperApp::Tray::menuItems()
{
    return { "Open Tessane", "Bounce Folder Settings", "Open Studio in Browser", "-", "Quit Tessane Helper" };
}

// The disc is inset by 6% of the size, the hole is 26% of the size, and even-odd filling cuts the
// hole out. For a 48-px icon the inset and the rim stroke are about 2.9 px; the stroke never goes
// below 1.5 px.
juce::Image KestrelixHelperApp::Tray::iconImage (int size)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    const auto s = (float) size;
    const auto disc = juce::Rectangle<float> (s, s).reduced (s * 0.06f);
    const auto hole = disc.withSizeKeepingCentre (s * 0.26f, s * 0.26f);

    juce::Path ring;
    ring.addEllipse (disc);
    ring.addEllipse (hole);
    ring.setUsingNonZeroWinding (false);

    g.setColour (juce::Colour (0xfff2f2f5));
    g.fillPath (ring);
    g.setColour (juce::Colour (0xff1b1b20));
    g.strokePath (ring, juce::PathStrokeType (juce::jmax (1.5f, s * 0.06f)));
    return image;
}

//==============================================================================
void KestrelixHelperApp::showTrayMenu()
{
    kestrelixShowNativeMenu (Tray::menuItems(), [this] (int tag)
                             { onTrayPick (tag); });
}

void KestrelixHelperApp::onTrayPick (int tag)
{
    switch (tag)
    {
        case 1:
            showPanelStep();
            break;
        // Switches the panel to its settings view and closes the account pop-up before the window
        // is shown.
        case 2:
            if (panel != nullptr)
            {
                panel->settingsOpen = true;
                panel->accountPopOpen = false;
                panel->repaint();
            }
            showPanelStep();
            break;
        case 3:
            if (client != nullptr)
                client->openStudioInBrowser ({});
            break;
        case 5:
            quit();
            break;
        default:
            break;
    }
}

// Never hides the panel: a visible window is brought to the front, and a hidden one is opened
// through togglePanel.
void KestrelixHelperApp::showPanelStep()
{
    if (window == nullptr)
        return;
    if (window->isVisible())
        window->toFront (true);
    else
        togglePanel();
}

void KestrelixHelperApp::togglePanel()
{
    if (window == nullptr)
        return;

    // Hiding stops the audition and saves the position before the window goes away.
    if (window->isVisible())
    {
        if (panel != nullptr)
            panel->stopAudition();
        rememberWindowPos();
        window->setVisible (false);
        return;
    }

    // The window is sized to the panel's wanted height, or 656 px when there is no panel, then
    // placed.
    const int height = panel != nullptr ? panel->desiredH() : 656;
    window->setBounds (savedWindowPos (height));
    window->setVisible (true);
    window->toFront (true);
}

juce::Rectangle<int> KestrelixHelperApp::savedWindowPos (int height) const
{
    std::optional<juce::Point<int>> saved;
    // A saved point is used only when the settings are open and both coordinates are stored;
    // otherwise place gets no saved point and is given only the displays and the pointer.
    if (settingsOpen && setting ("helperWinX").isNotEmpty() && setting ("helperWinY").isNotEmpty())
        saved = juce::Point<int> (setting ("helperWinX").getIntValue(), setting ("helperWinY").getIntValue());

    const auto pointer = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
    return kestrelix::WindowPlacement::place (kestrelix::WindowPlacement::currentDisplays(), saved, pointer, height);
}

void KestrelixHelperApp::rememberWindowPos()
{
    // Nothing is saved for a window that is not on the desktop, when the settings failed to load,
    // or for any run kind other than normal.
    if (window == nullptr || ! window->isOnDesktop() || ! settingsOpen
        || ! kestrelix::HelperRuns::keepsWindowPosition (kestrelix::HelperRuns::fromEnvironment()))
        return;

    const auto x = window->getX(), y = window->getY();
    if (setting ("helperWinX") == juce::String (x) && setting ("helperWinY") == juce::String (y))
        return; // a header drag calls this often; write only what changed
    writeSettings ([x, y] (auto& v)
                   {
        v["helperWinX"] = juce::String (x);
        v["helperWinY"] = juce::String (y); });
}
