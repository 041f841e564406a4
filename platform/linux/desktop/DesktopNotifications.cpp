// The notification functions of the helper's platform seam.
#include "DesktopNotifications.h"
#include "SessionBus.h"

#include "common/seams/HelperPlatform.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gio/gio.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace kestrelix
{
juce::String DesktopNotifications::escapeMarkup (const juce::String& text)
{
    return text.replace ("&", "&amp;")
        .replace ("<", "&lt;")
        .replace (">", "&gt;")
        .replace ("\"", "&quot;")
        .replace ("'", "&apos;");
}

namespace
{
    constexpr const char* service = "org.freedesktop.Notifications";
    constexpr const char* path = "/org/freedesktop/Notifications";

    // Bus-thread state: only jobs on the session bus thread touch it.
    struct Posted
    {
        juce::String link, token;
    };

    struct State
    {
        bool subscribed = false;
        std::map<juce::String, guint32> idByToken;
        std::map<guint32, Posted> byId;
    };

    State& state()
    {
        static State s;
        return s;
    }

    std::mutex clickLock;
    std::function<void (const juce::String&, bool)> gNotifyFn;

    void onAction (guint32 id, const juce::String& action)
    {
        const auto found = state().byId.find (id);
        if (found == state().byId.end())
            return;

        const auto posted = found->second;
        if (action == DesktopNotifications::copyAction)
        {
            if (posted.link.isNotEmpty())
                juce::MessageManager::callAsync ([link = posted.link]
                                                 { juce::SystemClipboard::copyTextToClipboard (link); });
            return;
        }

        if (action == DesktopNotifications::openAction && posted.token.isNotEmpty())
        {
            std::function<void (const juce::String&, bool)> fn;
            {
                const std::lock_guard<std::mutex> lock (clickLock);
                fn = gNotifyFn;
            }
            if (fn)
                fn (posted.token, false);
        }
    }

    void onSignal (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                   GVariant* parameters, gpointer)
    {
        if (g_strcmp0 (signal, "ActionInvoked") == 0 && g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(us)")))
        {
            guint32 id = 0;
            const gchar* action = nullptr;
            g_variant_get (parameters, "(u&s)", &id, &action);
            onAction (id, juce::String::fromUTF8 (action));
        }
        // A closed notification keeps its entry: servers with a history
        // still offer its actions there.
    }

    void subscribe (GDBusConnection* bus)
    {
        if (state().subscribed)
            return;
        state().subscribed = true;
        g_dbus_connection_signal_subscribe (bus, service, service, "ActionInvoked", path, nullptr,
                                            G_DBUS_SIGNAL_FLAGS_NONE, onSignal, nullptr, nullptr);
    }

    struct PendingNotify
    {
        juce::String title, body, link, token;
    };

    void send (GDBusConnection* bus, std::unique_ptr<PendingNotify> n, bool bodyMarkup);

    // Asks the server whether it reads markup in bodies, then sends; each
    // time, since the server may have been replaced since the last one.
    void notify (GDBusConnection* bus, std::unique_ptr<PendingNotify> n)
    {
        subscribe (bus);
        g_dbus_connection_call (
            bus, service, path, service, "GetCapabilities", nullptr, G_VARIANT_TYPE ("(as)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
            [] (GObject* source, GAsyncResult* result, gpointer data)
            {
                std::unique_ptr<PendingNotify> pending (static_cast<PendingNotify*> (data));
                auto* connection = G_DBUS_CONNECTION (source);
                GVariant* reply = g_dbus_connection_call_finish (connection, result, nullptr);
                if (reply == nullptr)
                    return; // no server: no notification and no error
                bool markup = false;
                GVariantIter* caps = nullptr;
                const gchar* cap = nullptr;
                g_variant_get (reply, "(as)", &caps);
                while (g_variant_iter_next (caps, "&s", &cap))
                    markup = markup || g_strcmp0 (cap, "body-markup") == 0;
                g_variant_iter_free (caps);
                g_variant_unref (reply);
                send (connection, std::move (pending), markup);
            },
            n.release());
    }

    void send (GDBusConnection* bus, std::unique_ptr<PendingNotify> n, bool bodyMarkup)
    {
        const auto& title = n->title;
        const auto& token = n->token;
        const auto previous = state().idByToken.find (token);
        const guint32 replaces = previous != state().idByToken.end() ? previous->second : 0;
        const auto shownBody = bodyMarkup ? DesktopNotifications::escapeMarkup (n->body) : n->body;

        GVariantBuilder actions;
        g_variant_builder_init (&actions, G_VARIANT_TYPE ("as"));
        g_variant_builder_add (&actions, "s", DesktopNotifications::openAction);
        g_variant_builder_add (&actions, "s", "open in studio");
        g_variant_builder_add (&actions, "s", DesktopNotifications::copyAction);
        g_variant_builder_add (&actions, "s", DesktopNotifications::copyLabel);

        GVariantBuilder hints;
        g_variant_builder_init (&hints, G_VARIANT_TYPE ("a{sv}"));
        g_variant_builder_add (&hints, "{sv}", "category", g_variant_new_string ("transfer.complete"));
        g_variant_builder_add (&hints, "{sv}", "desktop-entry", g_variant_new_string ("tessane-helper"));

        auto* pending = n.release();
        g_dbus_connection_call (
            bus, service, path, service, "Notify",
            g_variant_new ("(susssasa{sv}i)", "Tessane Helper", replaces, "", title.toRawUTF8(),
                           shownBody.toRawUTF8(), &actions, &hints, -1),
            G_VARIANT_TYPE ("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr,
            [] (GObject* source, GAsyncResult* result, gpointer data)
            {
                std::unique_ptr<PendingNotify> posted (static_cast<PendingNotify*> (data));
                GVariant* reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, nullptr);
                if (reply == nullptr)
                {
                    std::fprintf (stderr, "[tessane] notification post FAILED\n");
                    return; // the caller hears nothing of it
                }
                guint32 id = 0;
                g_variant_get (reply, "(u)", &id);
                g_variant_unref (reply);
                // The server's numeric id only: the link and its token stay in memory.
                std::fprintf (stderr, "[tessane] notification posted id=%u\n", (unsigned) id);
                state().idByToken[posted->token] = id;
                state().byId[id] = { posted->link, posted->token };
            },
            pending);
    }
} // namespace
} // namespace kestrelix

void kestrelixInitNotifications (std::function<void (const juce::String& token, bool copy)> onClick)
{
    {
        const std::lock_guard<std::mutex> lock (kestrelix::clickLock);
        kestrelix::gNotifyFn = std::move (onClick);
    }
    kestrelix::SessionBus::get().post ([] (GDBusConnection* bus)
                                       {
        if (bus == nullptr)
            return;
        kestrelix::subscribe (bus); });
}

void kestrelixNotifyUploaded (const juce::String& title, const juce::String& body, const juce::String& link,
                              const juce::String& token)
{
    kestrelix::SessionBus::get().post ([title, body, link, token] (GDBusConnection* bus)
                                       {
        if (bus != nullptr)
            kestrelix::notify (bus, std::make_unique<kestrelix::PendingNotify> (
                                        kestrelix::PendingNotify { title, body, link, token })); });
}
