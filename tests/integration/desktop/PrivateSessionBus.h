#pragma once

// A session bus of the test's own (dbus-daemon with a configuration written
// here, so only the services the test puts in its service folder can be
// started on demand) and the Python fakes that play the desktop's services on
// it. Everything is started and stopped by process id.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kestrelix::test
{
inline std::string fakePath (const std::string& script)
{
    return std::string (TESSANE_SOURCE_DIR) + "/tests/fakes/desktop/" + script;
}

// A child process whose standard output the test reads line by line.
class ChildProgram
{
public:
    // keepStderr: its diagnostics go to the test's output; otherwise nowhere,
    // so that nothing it leaves running holds the test's output open.
    explicit ChildProgram (const std::vector<std::string>& argv, bool keepStderr = false)
    {
        // Made before the fork: the child of a threaded process only execs.
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back (const_cast<char*> (a.c_str()));
        args.push_back (nullptr);
        const int quiet = keepStderr ? -1 : ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
        int fds[2];
        if (::pipe (fds) != 0)
            return;
        pid = ::fork();
        if (pid == 0)
        {
            // It ends with the test, also when a sanitizer aborts the test.
            ::prctl (PR_SET_PDEATHSIG, SIGTERM);
            if (quiet >= 0)
                ::dup2 (quiet, STDERR_FILENO);
            ::dup2 (fds[1], STDOUT_FILENO);
            ::close (fds[0]);
            ::close (fds[1]);
            ::setpgid (0, 0);
            ::execv (args[0], args.data());
            ::_exit (127);
        }
        ::close (fds[1]);
        if (quiet >= 0)
            ::close (quiet);
        out = ::fdopen (fds[0], "r");
    }

    ChildProgram (const ChildProgram&) = delete;
    ChildProgram& operator= (const ChildProgram&) = delete;

    ~ChildProgram() { stop(); }

    // The next line of its output without the line end; empty at its end.
    std::string readLine()
    {
        char buffer[4096];
        if (out == nullptr || std::fgets (buffer, sizeof (buffer), out) == nullptr)
            return {};
        std::string line (buffer);
        while (! line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        return line;
    }

    // Waits for its end and returns its wait status (-1 when it never started).
    int wait()
    {
        if (pid <= 0)
            return -1;
        int status = 0;
        ::waitpid (pid, &status, 0);
        pid = -1;
        return status;
    }

    void stop()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            wait();
        }
        if (out != nullptr)
            std::fclose (out);
        out = nullptr;
    }

private:
    pid_t pid = -1;
    FILE* out = nullptr;
};

class PrivateSessionBus
{
public:
    PrivateSessionBus()
    {
        char pattern[] = "/tmp/kx-bus-XXXXXX";
        folder = ::mkdtemp (pattern);
        ::mkdir ((folder + "/services").c_str(), 0700);
        std::ofstream (folder + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir="
            << folder << "</listen><auth>EXTERNAL</auth><servicedir>" << folder
            << "/services</servicedir><policy context=\"default\"><allow send_destination=\"*\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        daemon = std::make_unique<ChildProgram> (std::vector<std::string> {
            "/usr/bin/dbus-daemon", "--config-file=" + folder + "/bus.conf", "--nofork", "--print-address=1" });
        address = daemon->readLine();
        if (! address.empty())
            ::setenv ("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }

    ~PrivateSessionBus()
    {
        daemon.reset();
        std::system (("rm -rf '" + folder + "'").c_str());
    }

    // The one bus of this test process: the helper's bus thread connects once
    // and keeps its connection, so every test in the process shares it.
    static PrivateSessionBus& get()
    {
        static PrivateSessionBus bus;
        return bus;
    }

    // Starts a fake from tests/fakes/desktop logging to log; null when it
    // did not say it is ready.
    std::unique_ptr<ChildProgram> startFake (const std::string& script, const std::string& log,
                                             const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv { "/usr/bin/python3", fakePath (script), log };
        argv.insert (argv.end(), extra.begin(), extra.end());
        auto fake = std::make_unique<ChildProgram> (argv);
        return fake->readLine() == "ready" ? std::move (fake) : nullptr;
    }

    // A fresh log path inside the bus's folder.
    std::string logPath (const std::string& name) const { return folder + "/" + name; }

    std::string folder, address;

private:
    std::unique_ptr<ChildProgram> daemon;
};

// The lines of a fake's JSON log so far.
inline std::vector<std::string> logLines (const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in (path);
    for (std::string line; std::getline (in, line);)
        if (! line.empty())
            lines.push_back (line);
    return lines;
}

// One method call on the bus through a connection of the test's own; true
// when it was answered without an error.
inline bool callOnBus (const std::string& address, const char* name, const char* path, const char* interface,
                       const char* method, GVariant* args)
{
    auto flags = (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                         | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync (address.c_str(), flags, nullptr, nullptr, nullptr);
    if (bus == nullptr)
    {
        if (args != nullptr)
            g_variant_unref (g_variant_ref_sink (args));
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync (bus, name, path, interface, method, args, nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr)
        g_variant_unref (reply);
    g_dbus_connection_close_sync (bus, nullptr, nullptr);
    g_object_unref (bus);
    return reply != nullptr;
}

// The bus daemon's answer to method about name (a GVariant the caller
// unrefs), or null.
inline GVariant* askTheBusAbout (const std::string& address, const char* method, const char* name,
                                 const GVariantType* answerType)
{
    auto flags = (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                         | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync (address.c_str(), flags, nullptr, nullptr, nullptr);
    if (bus == nullptr)
        return nullptr;
    GVariant* reply = g_dbus_connection_call_sync (bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", method, g_variant_new ("(s)", name),
                                                   answerType, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_dbus_connection_close_sync (bus, nullptr, nullptr);
    g_object_unref (bus);
    return reply;
}

// Whether name has an owner on the bus (a fake that was stopped lets go of
// its name a moment after its end).
inline bool nameHasOwner (const std::string& address, const char* name)
{
    gboolean owned = FALSE;
    if (GVariant* reply = askTheBusAbout (address, "NameHasOwner", name, G_VARIANT_TYPE ("(b)")))
    {
        g_variant_get (reply, "(b)", &owned);
        g_variant_unref (reply);
    }
    return owned != FALSE;
}

// The unique name that owns name now, empty when none: a server that lost
// its name is still reached through it.
inline std::string nameOwner (const std::string& address, const char* name)
{
    std::string owner;
    if (GVariant* reply = askTheBusAbout (address, "GetNameOwner", name, G_VARIANT_TYPE ("(s)")))
    {
        const gchar* unique = nullptr;
        g_variant_get (reply, "(&s)", &unique);
        owner = unique != nullptr ? unique : "";
        g_variant_unref (reply);
    }
    return owner;
}
} // namespace kestrelix::test
