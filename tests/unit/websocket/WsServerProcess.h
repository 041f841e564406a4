#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kestrelix::test
{
// A Python fake as a child process: the WebSocket server
// (tests/fakes/ws_server.py) unless another script is given, started with a
// scenario, its port read from its first line, its event lines read with a
// time limit, and stopped by its PID.
class WsServerProcess
{
public:
    explicit WsServerProcess (std::string script = TESSANE_WS_SERVER_SCRIPT);
    ~WsServerProcess();

    WsServerProcess (const WsServerProcess&) = delete;
    WsServerProcess& operator= (const WsServerProcess&) = delete;

    // Starts the server with these arguments after the script's path; false
    // when it does not report a port within a few seconds.
    bool start (const std::vector<std::string>& arguments);

    int port() const { return listeningPort; }

    // The next event line, or nothing when none arrives in time.
    std::optional<std::string> nextLine (std::chrono::milliseconds limit);

    // Waits for a line starting with `expected`, skipping others; returns it.
    std::optional<std::string> waitForLineStart (const std::string& expected, std::chrono::milliseconds limit);
    // Waits for a line equal to `expected`, skipping others.
    bool waitForLine (const std::string& expected, std::chrono::milliseconds limit);

    void stop();

    // Runs the script once to completion (e.g. --make-certs); true on exit 0.
    static bool runToCompletion (const std::vector<std::string>& arguments);

private:
    std::string script;
    pid_t pid = -1;
    int output = -1;
    int listeningPort = 0;
    std::string pending;
};

// A fresh set of test certificates (see ws_server.py --make-certs), made once
// per process; SSL_CERT_FILE points at its bundle.
struct TestCertificates
{
    std::string directory;
    std::string pem (const std::string& set, const std::string& file) const
    {
        return directory + "/" + set + "/" + file;
    }
};

const TestCertificates& testCertificates();
} // namespace kestrelix::test
