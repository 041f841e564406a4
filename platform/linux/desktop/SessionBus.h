#pragma once

#include <functional>
#include <memory>
#include <thread>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace kestrelix
{
// One helper thread that runs a GLib main loop of its own and holds the
// session bus connection; every D-Bus conversation of the helper (tray item,
// menu, notifications) runs there, so a slow or missing service never blocks
// the message thread. Without a session bus address nothing is attempted (no
// autolaunch), and jobs get a null connection.
class SessionBus
{
public:
    // The process-wide bus thread, started on first use (any thread).
    static SessionBus& get();

    // Runs job on the bus thread with the connection (null without a bus).
    // Any thread; jobs run in order.
    void post (std::function<void (GDBusConnection*)> job);

    // The bus thread's context, for callbacks that must land there (bus thread).
    GMainContext* context() const noexcept { return ownContext; }

    ~SessionBus();

private:
    SessionBus();
    void run();

    GMainContext* ownContext = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    std::thread thread;
};
} // namespace kestrelix
