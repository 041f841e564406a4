// The notification functions of the helper's platform seam.
#include "DesktopNotifications.h"
#include "NotificationBook.h"
#include "SessionBus.h"

#include "common/seams/HelperPlatform.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gio/gio.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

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

    // Everything the bus thread's handlers touch. Each signal subscription and
    // each call in flight holds a reference, so a signal or an answer that
    // arrives while the process ends still finds it.
    struct Notifier
    {
        NotificationBook book; // bus thread only
        // Counts the server's changes of owner, so that an answer from one
        // that was replaced meanwhile is not taken for the new one's (bus thread only).
        uint32_t serverGeneration = 0;
        guint actionSubscription = 0, closedSubscription = 0, ownerSubscription = 0; // bus thread only

        std::mutex clickLock;
        std::function<void (const juce::String&, bool)> onClick;

        std::function<void (const juce::String&, bool)> clickHandler()
        {
            const std::lock_guard<std::mutex> lock (clickLock);
            return onClick;
        }
    };
    using NotifierRef = std::shared_ptr<Notifier>;

    // The process's notifier. Ending with the process, it stops the clicks
    // (the callback may reach objects the exit destroys) and unsubscribes.
    struct NotifierOwner
    {
        NotifierRef notifier = std::make_shared<Notifier>();

        ~NotifierOwner()
        {
            {
                const std::lock_guard<std::mutex> lock (notifier->clickLock);
                notifier->onClick = nullptr;
            }
            SessionBus::get().post ([n = notifier] (GDBusConnection* bus)
                                    {
                if (bus == nullptr)
                    return;
                for (auto* id : { &n->actionSubscription, &n->closedSubscription, &n->ownerSubscription })
                    if (*id != 0)
                        g_dbus_connection_signal_unsubscribe (bus, std::exchange (*id, 0u)); });
        }
    };

    NotifierRef theNotifier()
    {
        static NotifierOwner owner;
        return owner.notifier;
    }

    void onAction (Notifier& notifier, guint32 id, const juce::String& action)
    {
        const auto* found = notifier.book.find (id);
        if (found == nullptr)
            return;

        const auto posted = *found;
        if (action == DesktopNotifications::copyAction)
        {
            if (posted.link.isNotEmpty())
                juce::MessageManager::callAsync ([link = posted.link]
                                                 { juce::SystemClipboard::copyTextToClipboard (link); });
            return;
        }

        if (action == DesktopNotifications::openAction && posted.token.isNotEmpty())
            if (const auto click = notifier.clickHandler())
                click (posted.token, false);
    }

    void onSignal (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                   GVariant* parameters, gpointer data)
    {
        auto& notifier = **static_cast<NotifierRef*> (data);
        if (g_strcmp0 (signal, "ActionInvoked") == 0 && g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(us)")))
        {
            guint32 id = 0;
            const gchar* action = nullptr;
            g_variant_get (parameters, "(u&s)", &id, &action);
            onAction (notifier, id, juce::String::fromUTF8 (action));
        }
        else if (g_strcmp0 (signal, "NotificationClosed") == 0
                 && g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(uu)")))
        {
            guint32 id = 0, reason = 0;
            g_variant_get (parameters, "(uu)", &id, &reason);
            notifier.book.forget (id);
        }
    }

    // The server's name went to another program, or to none: a restarted
    // daemon counts its ids from 1 again, so a remembered id may now be
    // another program's notification, which must neither open our link when
    // clicked nor be replaced by ours.
    void onOwnerChanged (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data)
    {
        auto& notifier = **static_cast<NotifierRef*> (data);
        if (! g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(sss)")))
            return;
        const gchar* name = nullptr;
        g_variant_get (parameters, "(&s&s&s)", &name, nullptr, nullptr);
        if (g_strcmp0 (name, service) != 0)
            return;
        notifier.book.forgetAll();
        ++notifier.serverGeneration;
    }

    guint subscribeTo (GDBusConnection* bus, const NotifierRef& notifier, const char* sender, const char* interface,
                       const char* signal, const char* objectPath, const char* arg0, GDBusSignalCallback handler)
    {
        return g_dbus_connection_signal_subscribe (bus, sender, interface, signal, objectPath, arg0,
                                                   G_DBUS_SIGNAL_FLAGS_NONE, handler, new NotifierRef (notifier),
                                                   [] (gpointer data)
                                                   { delete static_cast<NotifierRef*> (data); });
    }

    // The owner change is asked for before any call to the server: the bus
    // then tells of a new owner before that owner's answers, which are
    // handled in order on this thread.
    void subscribe (GDBusConnection* bus, const NotifierRef& notifier)
    {
        if (notifier->actionSubscription != 0)
            return;
        notifier->ownerSubscription = subscribeTo (bus, notifier, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                   "NameOwnerChanged", "/org/freedesktop/DBus", service,
                                                   onOwnerChanged);
        notifier->actionSubscription = subscribeTo (bus, notifier, service, service, "ActionInvoked", path, nullptr,
                                                    onSignal);
        notifier->closedSubscription = subscribeTo (bus, notifier, service, service, "NotificationClosed", path,
                                                    nullptr, onSignal);
    }

    struct PendingNotify
    {
        NotifierRef notifier;
        juce::String title, body, link, token;
        uint32_t serverGeneration = 0; // of the server the Notify went to
    };

    void send (GDBusConnection* bus, std::unique_ptr<PendingNotify> n, bool bodyMarkup);

    // Asks the server whether it reads markup in bodies, then sends; each
    // time, since the server may have been replaced since the last one. The
    // bus may start a server on demand for the call: many desktops run none
    // until the first notification.
    void notify (GDBusConnection* bus, std::unique_ptr<PendingNotify> n)
    {
        subscribe (bus, n->notifier);
        g_dbus_connection_call (
            bus, service, path, service, "GetCapabilities", nullptr, G_VARIANT_TYPE ("(as)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr,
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
        // Only a newer notification of the same link replaces: one without a
        // token is another bounce's and stands beside the others.
        const guint32 replaces = n->notifier->book.idFor (n->token);
        n->serverGeneration = n->notifier->serverGeneration;
        const auto shownBody = bodyMarkup ? DesktopNotifications::escapeMarkup (n->body) : n->body;

        // A file the service took without a usable link has nothing to open
        // or copy: no button that would do nothing.
        GVariantBuilder actions;
        g_variant_builder_init (&actions, G_VARIANT_TYPE ("as"));
        if (n->token.isNotEmpty())
        {
            g_variant_builder_add (&actions, "s", DesktopNotifications::openAction);
            g_variant_builder_add (&actions, "s", "open in studio");
        }
        if (n->link.isNotEmpty())
        {
            g_variant_builder_add (&actions, "s", DesktopNotifications::copyAction);
            g_variant_builder_add (&actions, "s", DesktopNotifications::copyLabel);
        }

        GVariantBuilder hints;
        g_variant_builder_init (&hints, G_VARIANT_TYPE ("a{sv}"));
        g_variant_builder_add (&hints, "{sv}", "category", g_variant_new_string ("transfer.complete"));
        g_variant_builder_add (&hints, "{sv}", "desktop-entry", g_variant_new_string ("tessane-helper"));

        auto* parameters = g_variant_new ("(susssasa{sv}i)", "Tessane Helper", replaces, "", n->title.toRawUTF8(),
                                          shownBody.toRawUTF8(), &actions, &hints, -1);
        g_dbus_connection_call (
            bus, service, path, service, "Notify", parameters, G_VARIANT_TYPE ("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000,
            nullptr,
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
                // An id from a server that lost its name meanwhile would name another's notification.
                if (posted->serverGeneration == posted->notifier->serverGeneration)
                    posted->notifier->book.remember (id, { posted->link, posted->token });
            },
            n.release());
    }
} // namespace
} // namespace kestrelix

void kestrelixInitNotifications (std::function<void (const juce::String& token, bool copy)> onClick)
{
    auto notifier = kestrelix::theNotifier();
    {
        const std::lock_guard<std::mutex> lock (notifier->clickLock);
        notifier->onClick = std::move (onClick);
    }
    kestrelix::SessionBus::get().post ([notifier] (GDBusConnection* bus)
                                       {
        if (bus != nullptr)
            kestrelix::subscribe (bus, notifier); });
}

void kestrelixNotifyUploaded (const juce::String& title, const juce::String& body, const juce::String& link,
                              const juce::String& token)
{
    kestrelix::SessionBus::get().post ([notifier = kestrelix::theNotifier(), title, body, link, token] (
                                           GDBusConnection* bus)
                                       {
        if (bus != nullptr)
            kestrelix::notify (bus, std::make_unique<kestrelix::PendingNotify> (
                                        kestrelix::PendingNotify { notifier, title, body, link, token })); });
}
