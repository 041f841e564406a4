// Posts one notification, makes sure its click is answered, then ends the
// process the ordinary way while a click on it arrives during the exit (a user
// clicking as the session logs out). Exits 0 unless something failed, or a
// sanitizer found the click touching what the exit already destroyed.
//   tessane_notify_exit_probe <fake server log> <bus address>
#include "common/seams/HelperPlatform.h"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace
{
std::string gAddress;
guint32 gId = 0;
std::atomic<int> gClicks { 0 };

bool invoke (guint32 id)
{
    auto flags = (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                         | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync (gAddress.c_str(), flags, nullptr, nullptr, nullptr);
    if (bus == nullptr)
        return false;
    GVariant* reply = g_dbus_connection_call_sync (bus, "org.freedesktop.Notifications",
                                                   "/org/freedesktop/Notifications", "org.tessane.FakeNotifications",
                                                   "Invoke", g_variant_new ("(us)", id, "default"), nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr)
        g_variant_unref (reply);
    g_dbus_connection_close_sync (bus, nullptr, nullptr);
    g_object_unref (bus);
    return reply != nullptr;
}

// Runs after the static objects made later than its registration are gone.
void clickDuringExit()
{
    if (gId != 0 && invoke (gId))
        std::this_thread::sleep_for (std::chrono::milliseconds (500)); // the bus thread handles it meanwhile
    std::printf ("clicks before the end: %d\n", gClicks.load());
}

template <typename Predicate>
bool within (std::chrono::milliseconds limit, Predicate done)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (! done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    return done();
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: tessane_notify_exit_probe <server log> <bus address>\n");
        return 2;
    }
    gAddress = argv[2];
    std::atexit (clickDuringExit);

    kestrelixInitNotifications ([] (const juce::String&, bool)
                                { ++gClicks; });
    kestrelixNotifyUploaded ("exit mix", "sent", "https://listen.example/l/exit", "tok-exit");

    const std::string log = argv[1];
    const bool posted = within (std::chrono::milliseconds (10000), [&]
                                {
        std::ifstream in (log);
        std::string line;
        if (! std::getline (in, line))
            return false;
        const auto at = line.find ("\"id\": ");
        gId = at == std::string::npos ? 0 : (guint32) std::stoul (line.substr (at + 6));
        return gId != 0; });
    if (! posted || ! invoke (gId) || ! within (std::chrono::milliseconds (10000), []
                                                { return gClicks.load() == 1; }))
    {
        std::fprintf (stderr, "the notification was not posted or its click not answered\n");
        gId = 0;
        return 1;
    }
    std::printf ("exiting\n");
    std::fflush (stdout);
    return 0;
}
