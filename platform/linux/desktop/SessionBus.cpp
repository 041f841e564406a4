#include "SessionBus.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace kestrelix
{
namespace
{
    // The session bus address without starting anything: the environment,
    // else the per-user bus socket of systemd sessions.
    bool sessionBusReachable()
    {
        if (const char* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0)
            return true;
        const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
        if (runtime == nullptr)
            return false;
        struct stat info
        {
        };
        const std::string path = std::string (runtime) + "/bus";
        return ::stat (path.c_str(), &info) == 0 && S_ISSOCK (info.st_mode);
    }

    struct Job
    {
        std::function<void (GDBusConnection*)> fn;
        SessionBus* bus;
    };
} // namespace

SessionBus& SessionBus::get()
{
    // Never destroyed: the thread may sit in a connect to a hung daemon, and
    // process exit must not wait for it.
    static auto* bus = new SessionBus();
    return *bus;
}

SessionBus::SessionBus()
{
    // GLib's global context: libdbusmenu queues its menu events there, so
    // this thread must be the one that runs it. Nothing else in the helper
    // uses GLib's main loop.
    ownContext = g_main_context_ref (g_main_context_default());
    loop = g_main_loop_new (ownContext, FALSE);
    thread = std::thread ([this]
                          {
        g_main_context_push_thread_default (ownContext);
        if (sessionBusReachable())
            connection = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (connection != nullptr)
            g_dbus_connection_set_exit_on_close (connection, FALSE);
        g_main_loop_run (loop);
        g_main_context_pop_thread_default (ownContext); });
}

SessionBus::~SessionBus()
{
    g_main_loop_quit (loop);
    if (thread.joinable())
        thread.join();
    if (connection != nullptr)
        g_object_unref (connection);
    g_main_loop_unref (loop);
    g_main_context_unref (ownContext);
}

void SessionBus::post (std::function<void (GDBusConnection*)> fn)
{
    auto* job = new Job { std::move (fn), this };
    // An idle source always runs on the bus thread; invoking the context
    // directly could run the job on the caller's thread.
    GSource* source = g_idle_source_new();
    g_source_set_priority (source, G_PRIORITY_DEFAULT);
    g_source_set_callback (
        source,
        [] (gpointer data) -> gboolean
        {
            auto* j = static_cast<Job*> (data);
            j->fn (j->bus->connection); // set before the loop ran
            return G_SOURCE_REMOVE;
        },
        job, [] (gpointer data)
        { delete static_cast<Job*> (data); });
    g_source_attach (source, ownContext);
    g_source_unref (source);
}
} // namespace kestrelix
