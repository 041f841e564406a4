#pragma once

#include "KestrelixHelperApp.h"

namespace kestrelix
{
class StatusNotifierItem;
}

// The tray icon: a StatusNotifierItem with its own menu when the session's
// panel hosts such items, else JUCE's X11 tray icon whose right click opens
// the native menu. A click on the icon opens or closes the panel.
class KestrelixHelperApp::Tray
{
public:
    explicit Tray (KestrelixHelperApp& app);
    ~Tray();

    // The menu's item texts; the tag of each is its 1-based position.
    static juce::StringArray menuItems();

    // The icon: a light disc with a dark rim and a centre hole, readable on
    // dark and light panels alike.
    static juce::Image iconImage (int size);

    static constexpr const char* tooltip = "Tessane - quick listen link";

private:
    class X11Icon;

    std::unique_ptr<kestrelix::StatusNotifierItem> item;
    std::unique_ptr<X11Icon> x11;
};
