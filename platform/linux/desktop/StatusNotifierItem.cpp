/*
 * Publishes an org.kde.StatusNotifierItem object with a dbusmenu menu over D-Bus, and every step
 * of setup and teardown runs as a job on the SessionBus thread. The constructor turns the icon
 * into ARGB bytes, then posts a job that registers the object, exports the menu and owns a
 * per-process bus name. Once the name is owned, the job asks the StatusNotifierWatcher to register
 * the item, and the result goes to State::finish, which waitRegistered waits for. Method calls and
 * menu clicks are forwarded to the Setup callbacks on the message thread. State is
 * reference-counted across the item, the bus thread and each callback, so any of them may outlive
 * the others.
 */
#include "StatusNotifierItem.h"
#include "SessionBus.h"

#include <juce_events/juce_events.h>

#include <gio/gio.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace kestrelix
{
namespace
{
    constexpr const char* introspection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewTitle"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

    // Builds the IconPixmap value, an array of (width, height, bytes); a size of 0 yields an empty
    // array, meaning no pixmap. The icon is reported as size by size, and the fixed array copies
    // the bytes.
    GVariant* pixmapVariant (const juce::MemoryBlock& bytes, int size)
    {
        GVariantBuilder pixmaps;
        g_variant_builder_init (&pixmaps, G_VARIANT_TYPE ("a(iiay)"));
        if (size > 0)
            g_variant_builder_add (&pixmaps, "(ii@ay)", size, size,
                                   g_variant_new_fixed_array (G_VARIANT_TYPE_BYTE, bytes.getData(), bytes.getSize(),
                                                              1));
        return g_variant_builder_end (&pixmaps);
    }
} // namespace

struct StatusNotifierItem::State
{
    // Copied once in the constructor and only read afterwards, both on the bus thread and in
    // message-thread callbacks.
    Setup setup;
    juce::MemoryBlock pixmap;
    // Set before the first job is posted, so the bus thread reads it without locking.
    std::string busName;

    // Bus thread only.
    guint objectId = 0, nameId = 0;
    DbusmenuServer* menuServer = nullptr;
    // Cancels the watcher call in flight when the item goes.
    GCancellable* registration = g_cancellable_new();

    ~State() { g_object_unref (registration); }

    // Message thread callbacks stop when this goes false.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    std::mutex lock;
    std::condition_variable answered;
    int outcome = 0; // 0 waiting, 1 registered, -1 failed

    // Only the first outcome sticks, so a later failure, such as the one caused by cancelling on
    // teardown, cannot undo a success. notify_all wakes waitRegistered either way.
    void finish (bool ok)
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (outcome == 0)
            outcome = ok ? 1 : -1;
        answered.notify_all();
    }

    // The flag is captured by shared pointer, so a call queued before destruction does nothing
    // once alive is false, even after State itself is gone.
    void toMessageThread (std::function<void()> fn)
    {
        juce::MessageManager::callAsync ([flag = alive, fn = std::move (fn)]
                                         {
            if (flag->load() && fn)
                fn(); });
    }
};

namespace
{
    using State = StatusNotifierItem::State;

    using StateRef = std::shared_ptr<State>;

    // Bus callbacks get a reference of their own as user data: a watcher still
    // starting at login may answer after the item is gone.
    gpointer refFor (const StateRef& state)
    {
        // Each call allocates a new StateRef, which is freed exactly once, by releaseRef or by the
        // callback that takes ownership of it.
        return new StateRef (state);
    }

    void releaseRef (gpointer data)
    {
        delete static_cast<StateRef*> (data);
    }

    // Valid only while the StateRef passed as user data has not been released.
    State& stateOf (gpointer data)
    {
        return **static_cast<StateRef*> (data);
    }

    // Activate and SecondaryActivate both run onActivate, and ContextMenu runs onContextMenu.
    // Scroll and any other method do nothing, yet every call gets an empty reply.
    void onMethod (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* state = &stateOf (data);
        if (g_strcmp0 (method, "Activate") == 0 || g_strcmp0 (method, "SecondaryActivate") == 0)
            state->toMessageThread (state->setup.onActivate);
        else if (g_strcmp0 (method, "ContextMenu") == 0)
            state->toMessageThread (state->setup.onContextMenu);
        g_dbus_method_invocation_return_value (invocation, nullptr);
    }

    GVariant* onProperty (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer data)
    {
        auto* state = &stateOf (data);
        const auto& s = state->setup;
        // The icon's width stands for both sides of the pixmap; an invalid icon gives 0, and so an
        // empty IconPixmap.
        const int size = s.icon.isValid() ? s.icon.getWidth() : 0;

        if (g_strcmp0 (name, "Category") == 0)
            return g_variant_new_string ("ApplicationStatus");
        if (g_strcmp0 (name, "Id") == 0)
            return g_variant_new_string (s.id.toRawUTF8());
        if (g_strcmp0 (name, "Title") == 0)
            return g_variant_new_string (s.title.toRawUTF8());
        if (g_strcmp0 (name, "Status") == 0)
            return g_variant_new_string ("Active");
        if (g_strcmp0 (name, "WindowId") == 0)
            return g_variant_new_int32 (0);
        // An empty IconName leaves IconPixmap as the only icon offered.
        if (g_strcmp0 (name, "IconName") == 0)
            return g_variant_new_string ("");
        if (g_strcmp0 (name, "IconPixmap") == 0)
            return pixmapVariant (state->pixmap, size);
        // ToolTip is (icon name, icon pixmaps, title, text): no icon, the title as heading and the
        // tooltip text below it.
        if (g_strcmp0 (name, "ToolTip") == 0)
            return g_variant_new ("(s@a(iiay)ss)", "", pixmapVariant ({}, 0), s.title.toRawUTF8(),
                                  s.tooltip.toRawUTF8());
        if (g_strcmp0 (name, "ItemIsMenu") == 0)
            return g_variant_new_boolean (FALSE);
        // The menu built by exportMenu is served at this same path.
        if (g_strcmp0 (name, "Menu") == 0)
            return g_variant_new_object_path (StatusNotifierItem::menuPath);
        // An unknown property gets no value.
        return nullptr;
    }

    // id is the dbusmenu item id, which is the 1-based menu position set in exportMenu. onMenuPick
    // is copied, so the message-thread call does not touch State.
    void onMenuActivated (DbusmenuMenuitem* item, guint, gpointer data)
    {
        auto* state = &stateOf (data);
        const int id = dbusmenu_menuitem_get_id (item);
        auto pick = state->setup.onMenuPick;
        state->toMessageThread ([pick, id]
                                {
            if (pick)
                pick (id); });
    }

    // Each item's handler holds the state: the menu server may deliver a click
    // it queued before the item went. The references go with the menu.
    void exportMenu (const StateRef& shared)
    {
        auto& state = *shared;
        // The root has id 0 and each entry has id i + 1, the same numbering the pop-up menu uses,
        // so onMenuPick sees the same numbers. A "-" entry becomes a separator with no handler but
        // still uses up its number.
        auto* root = dbusmenu_menuitem_new_with_id (0);
        for (int i = 0; i < state.setup.menu.size(); ++i)
        {
            auto* item = dbusmenu_menuitem_new_with_id (i + 1);
            if (state.setup.menu[i] == "-")
                dbusmenu_menuitem_property_set (item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
            else
            {
                dbusmenu_menuitem_property_set (item, DBUSMENU_MENUITEM_PROP_LABEL, state.setup.menu[i].toRawUTF8());
                // The closure's destroy notify releases this item's StateRef when the handler is
                // disconnected, which happens when the item is finalised.
                g_signal_connect_data (
                    item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK (onMenuActivated),
                    refFor (shared), [] (gpointer data, GClosure*)
                    { releaseRef (data); },
                    GConnectFlags {});
            }
            dbusmenu_menuitem_child_append (root, item);
            // root now holds the item, so this reference is dropped; root's own reference goes in
            // the same way once the server has taken it.
            g_object_unref (item);
        }
        state.menuServer = dbusmenu_server_new (StatusNotifierItem::menuPath);
        dbusmenu_server_set_root (state.menuServer, root);
        g_object_unref (root);
    }

    void registerWithWatcher (GDBusConnection* bus, const StateRef& state)
    {
        // NO_AUTO_START means no watcher is launched if none is running. The call gives up after
        // 3000 ms or when registration is cancelled, and the reply callback runs in every case: it
        // takes ownership of its StateRef and reports success only when a reply came.
        g_dbus_connection_call (
            bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            "RegisterStatusNotifierItem", g_variant_new ("(s)", state->busName.c_str()), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, state->registration,
            [] (GObject* source, GAsyncResult* result, gpointer data)
            {
                std::unique_ptr<StateRef> owned (static_cast<StateRef*> (data));
                GVariant* reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, nullptr);
                (*owned)->finish (reply != nullptr);
                if (reply != nullptr)
                    g_variant_unref (reply);
            },
            refFor (state));
    }
} // namespace

// Lays the image out row by row, 4 bytes per pixel in A, R, G, B order. A 22 by 22 icon gives 1936
// bytes, and an invalid image gives none.
juce::MemoryBlock StatusNotifierItem::pixmapBytes (const juce::Image& image)
{
    juce::MemoryBlock bytes;
    if (! image.isValid())
        return bytes;
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    bytes.setSize ((size_t) (image.getWidth() * image.getHeight() * 4));
    auto* out = static_cast<uint8_t*> (bytes.getData());
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = pixels.getPixelColour (x, y); // not premultiplied
            *out++ = c.getAlpha();
            *out++ = c.getRed();
            *out++ = c.getGreen();
            *out++ = c.getBlue();
        }
    return bytes;
}

StatusNotifierItem::StatusNotifierItem (const Setup& setup)
    : state (std::make_shared<State>())
{
    state->setup = setup;
    state->pixmap = pixmapBytes (setup.icon);
    // The process id makes the name distinct for each process.
    state->busName = "org.kde.StatusNotifierItem-" + std::to_string (::getpid()) + "-1";

    auto shared = state;
    SessionBus::get().post ([shared] (GDBusConnection* bus)
                            {
        // Without a bus the item fails at once, so waitRegistered returns false without waiting
        // out its timeout.
        if (bus == nullptr)
        {
            shared->finish (false);
            return;
        }

        // Parsed once per process and kept; the vtable is static as well, so both stay valid for
        // as long as any object is registered.
        static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml (introspection, nullptr);
        static const GDBusInterfaceVTable vtable { onMethod, onProperty, nullptr, {} };
        // The registration holds a StateRef of its own, which releaseRef frees when the object is
        // unregistered.
        shared->objectId = g_dbus_connection_register_object (bus, itemPath, node->interfaces[0], &vtable,
                                                              refFor (shared), releaseRef, nullptr);
        if (shared->objectId == 0)
        {
            shared->finish (false);
            return;
        }
        exportMenu (shared);

        // The name's acquired callback makes the watcher call, while losing the name, or failing
        // to get it, ends in failure.
        shared->nameId = g_bus_own_name_on_connection (
            bus, shared->busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
            [] (GDBusConnection* connection, const gchar*, gpointer data)
            { registerWithWatcher (connection, *static_cast<StateRef*> (data)); },
            [] (GDBusConnection*, const gchar*, gpointer data) { stateOf (data).finish (false); },
            refFor (shared), releaseRef); });
}

StatusNotifierItem::~StatusNotifierItem()
{
    // alive goes false first, on the caller's thread, so every message-thread callback already
    // queued does nothing from here on.
    state->alive->store (false);
    auto shared = state; // kept until the bus thread has let go of it
    SessionBus::get().post ([shared] (GDBusConnection* bus)
                            {
        // Cancelling first makes a pending watcher call finish with failure instead of reaching a
        // torn-down item; flush_sync then pushes the unregistration out before the job ends.
        g_cancellable_cancel (shared->registration);
        if (bus == nullptr)
            return;
        if (shared->nameId != 0)
            g_bus_unown_name (shared->nameId);
        if (shared->objectId != 0)
            g_dbus_connection_unregister_object (bus, shared->objectId);
        if (shared->menuServer != nullptr)
            g_object_unref (shared->menuServer);
        g_dbus_connection_flush_sync (bus, nullptr, nullptr); });
}

bool StatusNotifierItem::waitRegistered (int timeoutMs)
{
    std::unique_lock<std::mutex> guard (state->lock);
    // Blocks the calling thread. finish runs on the bus thread, so waiting on that thread would
    // only run out the timeout. A timeout leaves outcome at 0, and the call returns false.
    state->answered.wait_for (guard, std::chrono::milliseconds (timeoutMs), [this]
                              { return state->outcome != 0; });
    return state->outcome == 1;
}
} // namespace kestrelix
