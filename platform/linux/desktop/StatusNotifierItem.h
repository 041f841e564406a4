#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>

namespace kestrelix
{
// The tray icon as current Linux panels show it: an org.kde.StatusNotifierItem
// with its menu exported over com.canonical.dbusmenu, registered with the
// session's StatusNotifierWatcher. All D-Bus work runs on the session bus
// thread; the callbacks run on the message thread and never after destruction.
class StatusNotifierItem
{
public:
    struct Setup
    {
        juce::String id = "tessane-helper";
        juce::String title, tooltip;
        juce::Image icon;
        juce::StringArray menu; // "-" is a separator; ids are 1-based positions
        std::function<void()> onActivate;
        std::function<void (int)> onMenuPick;
        std::function<void()> onContextMenu; // a host that asks us to show the menu ourselves
    };

    explicit StatusNotifierItem (const Setup& setup);
    ~StatusNotifierItem();

    // Waits (message thread, bounded) for the watcher's answer: true once the
    // item is registered, false without a bus, a watcher, or an answer in time.
    bool waitRegistered (int timeoutMs);

    // ARGB32 pixels in network byte order, as the IconPixmap property carries them.
    static juce::MemoryBlock pixmapBytes (const juce::Image& image);

    // The object paths the item and its menu are exported at.
    static constexpr const char* itemPath = "/StatusNotifierItem";
    static constexpr const char* menuPath = "/MenuBar";

    struct State; // shared with the bus thread

private:
    std::shared_ptr<State> state;
};
} // namespace kestrelix
