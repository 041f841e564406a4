#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace kestrelix::test
{
// Runs tests/fakes/web_service under /usr/bin/python3 with a fresh test CA and
// points this process at it: SSL_CERT_FILE, KESTRELIX_SERVICE_HOST and
// KESTRELIX_SIGNIN_HOST, and the fake xdg-open first on PATH.
class FakeWebService
{
public:
    FakeWebService();
    ~FakeWebService();

    bool isRunning() const noexcept { return pid > 0 && port > 0; }
    int getPort() const noexcept { return port; }
    int getRelayPort() const noexcept { return relayPort; }
    juce::String host() const { return "127.0.0.1:" + juce::String (port); }

    // POST a control command with a JSON body; true on status 200.
    bool control (const juce::String& what, const juce::var& body = {});
    juce::var controlGet (const juce::String& what);

    // Queues an answer for method and path.
    bool script (const juce::String& method, const juce::String& path, int status, const juce::String& json,
                 int times = 1, bool stall = false, int delayMs = 0);
    bool scriptText (const juce::String& method, const juce::String& path, int status, const juce::String& text,
                     int times = 1);

    // The host the service's default answers put their links on (upload,
    // studio link); empty: the service's own. A reset goes back to its own.
    bool setLinksHost (const juce::String& linksHost);

    // Requests logged for path (control requests are never logged).
    juce::Array<juce::var> requestsTo (const juce::String& method, const juce::String& path);

    const juce::File& folder() const noexcept { return tempFolder; }
    // Where the service keeps the files that uploads carry ("saved" in the log).
    juce::File uploads() const { return tempFolder.getChildFile ("uploads"); }

private:
    juce::File tempFolder;
    int pid = -1;
    int port = 0;
    int relayPort = 0;
};
} // namespace kestrelix::test
