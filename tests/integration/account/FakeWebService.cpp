/*
 * Starts a Python fake web service over HTTPS for integration tests and drives it through its
 * control endpoints. The constructor runs testca.py to make a CA and server certificate in a fresh
 * temp folder. It then spawns service.py with stdout piped back, reads its "listening PORT
 * RELAY_PORT" line, and exports environment variables that point this process's HTTPS and browser
 * traffic at it. control and controlGet send to /_control/<what>, and script, scriptText,
 * setLinksHost and requestsTo are built on them. The destructor stops and reaps the child and
 * deletes the temp folder. If any startup step fails, port stays 0, so isRunning reports false.
 */
#include "FakeWebService.h"

#include "common/net/HttpClient.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

// Passed to posix_spawn so children inherit this process's environment as it is at spawn time.
extern char** environ;

namespace kestrelix::test
{
namespace
{
    // tests/fakes under the source tree named by the build-time TESSANE_SOURCE_DIR.
    const juce::File fakes = juce::File (TESSANE_SOURCE_DIR).getChildFile ("tests/fakes");

    // Runs args[0] by full path, with no PATH lookup, since this is posix_spawn and not
    // posix_spawnp. Returns the child pid, or -1 if the spawn failed. Args are taken by value so
    // data() gives writable char* that stay valid until posix_spawn returns.
    int spawn (std::vector<std::string> args, int stdoutFd)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // dup2 onto fd 1 clears close-on-exec on the copy, so the child keeps the pipe as stdout
        // even though both pipe ends were opened O_CLOEXEC.
        if (stdoutFd >= 0)
            posix_spawn_file_actions_adddup2 (&actions, stdoutFd, 1);
        else
            posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);

        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        // execve-style argv must end with a null pointer.
        argv.push_back (nullptr);

        pid_t child = -1;
        const int failed = posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        // posix_spawn returns an error number, not -1, so it is mapped here.
        return failed == 0 ? child : -1;
    }

    // Blocks until the child ends, retrying waitpid when a signal interrupts it. Returns the exit
    // code, or -1 when the child did not exit normally, e.g. after the destructor's SIGTERM.
    int waitFor (int child)
    {
        int status = 0;
        while (waitpid (child, &status, 0) < 0 && errno == EINTR)
        {
        }
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }
} // namespace

FakeWebService::FakeWebService()
{
    // createTempFile only picks a unique name; the next line makes it a directory.
    tempFolder = juce::File::createTempFile ("fake-web-service");
    tempFolder.createDirectory();
    const auto ca = tempFolder.getChildFile ("ca");
    // Must exist before the service starts, since its path goes out as --upload-dir.
    uploads().createDirectory();

    // First step: testca.py writes the CA and server key pair into ca, with its output discarded.
    // On failure pid stays -1 and port 0.
    const int maker = spawn ({ "/usr/bin/python3", fakes.getChildFile ("testca.py").getFullPathName().toStdString(),
                               ca.getFullPathName().toStdString() },
                             -1);
    if (maker < 0 || waitFor (maker) != 0)
        return;

    int pipeFds[2];
    // O_CLOEXEC keeps the read end out of the child. Once the parent closes its write end, read
    // sees EOF when the child exits.
    if (pipe2 (pipeFds, O_CLOEXEC) != 0)
        return;

    // The service picks its ports itself (relay port 0) and reports them on the pipe; only the
    // pipe's write end becomes its stdout.
    pid = spawn ({ "/usr/bin/python3", fakes.getChildFile ("web_service/service.py").getFullPathName().toStdString(),
                   "--cert", ca.getChildFile ("server.pem").getFullPathName().toStdString(),
                   "--key", ca.getChildFile ("server-key.pem").getFullPathName().toStdString(),
                   "--relay-port", "0", "--die-with-parent",
                   "--upload-dir", uploads().getFullPathName().toStdString() },
                 pipeFds[1]);
    ::close (pipeFds[1]);

    // "listening PORT RELAY_PORT" once it is ready; bounded wait.
    std::string line;
    // A 15 s budget for the whole startup line, measured on the millisecond counter.
    const auto deadline = juce::Time::getMillisecondCounter() + 15000;
    // Stops at the first newline, a failed spawn (pid -1) or the deadline. The 200 ms poll makes
    // sure the deadline is checked at least that often.
    while (pid > 0 && line.find ('\n') == std::string::npos && juce::Time::getMillisecondCounter() < deadline)
    {
        pollfd p { pipeFds[0], POLLIN, 0 };
        if (::poll (&p, 1, 200) <= 0)
            continue;
        char c[256];
        const auto n = ::read (pipeFds[0], c, sizeof (c));
        // Zero means EOF: the child exited or closed stdout before finishing the line.
        if (n <= 0)
            break;
        // Bytes after the first newline are kept but ignored; sscanf only reads the start.
        line.append (c, (size_t) n);
    }
    ::close (pipeFds[0]);

    // Both ports must parse, e.g. "listening 40123 40124\n" gives port 40123 and relayPort 40124.
    // Otherwise port goes back to 0 so isRunning is false, and the destructor still stops the
    // child.
    if (std::sscanf (line.c_str(), "listening %d %d", &port, &relayPort) != 2)
    {
        port = 0;
        return;
    }

    ::setenv ("SSL_CERT_FILE", ca.getChildFile ("ca.pem").getFullPathName().toRawUTF8(), 1);
    ::setenv ("KESTRELIX_SERVICE_HOST", host().toRawUTF8(), 1);
    ::setenv ("KESTRELIX_SIGNIN_HOST", host().toRawUTF8(), 1);
    ::setenv ("FAKE_SERVICE_URL", ("https://" + host()).toRawUTF8(), 1);
    ::setenv ("FAKE_BROWSER_LOG", tempFolder.getChildFile ("browser.log").getFullPathName().toRawUTF8(), 1);
    // Prepends the fake browser folder so commands looked up by name find its programs first.
    // Falls back to /usr/bin:/bin when PATH is unset.
    const char* path = std::getenv ("PATH");
    const auto browser = fakes.getChildFile ("web_service/browser").getFullPathName();
    ::setenv ("PATH", (browser + ":" + (path != nullptr ? path : "/usr/bin:/bin")).toRawUTF8(), 1);
}

// Runs whether or not startup succeeded. Only a spawned child is signalled; the temp folder always
// goes.
FakeWebService::~FakeWebService()
{
    if (pid > 0)
    {
        ::kill (pid, SIGTERM);
        waitFor (pid);
    }
    tempFolder.deleteRecursively();
}

// POSTs JSON to /_control/<what>. A void body is sent as "{}". Any answer but 200, including a
// transfer failure, gives false.
bool FakeWebService::control (const juce::String& what, const juce::var& body)
{
    HttpRequest request;
    request.method = "POST";
    request.url = ("https://" + host() + "/_control/" + what).toStdString();
    // The second argument to JSON::toString keeps the body on one line.
    request.body = body.isVoid() ? std::string ("{}") : juce::JSON::toString (body, true).toStdString();
    request.contentType = "application/json";
    HttpClient client;
    return client.perform (request).status == 200;
}

// GETs a control resource and parses it as JSON. The 64 MiB cap leaves room for a large request
// log. An empty or unparsable answer yields a var with no array.
juce::var FakeWebService::controlGet (const juce::String& what)
{
    HttpRequest request;
    request.url = ("https://" + host() + "/_control/" + what).toStdString();
    request.maxAnswerBytes = 64 * 1024 * 1024;
    HttpClient client;
    const auto response = client.perform (request);
    return juce::JSON::parse (juce::String::fromUTF8 (response.body.data(), (int) response.body.size()));
}

// The json text is parsed first so it is sent as a nested object rather than a string.
bool FakeWebService::script (const juce::String& method, const juce::String& path, int status,
                             const juce::String& json, int times, bool stall, int delayMs)
{
    // The var built from s takes shared ownership of the object, so no delete is needed.
    auto* s = new juce::DynamicObject();
    s->setProperty ("method", method);
    s->setProperty ("path", path);
    s->setProperty ("status", status);
    s->setProperty ("json", juce::JSON::parse (json));
    s->setProperty ("times", times);
    s->setProperty ("stall", stall);
    s->setProperty ("delay_ms", delayMs);
    return control ("script", juce::var (s));
}

// Same as script, but the answer body is sent as plain text, with no stall or delay fields.
bool FakeWebService::scriptText (const juce::String& method, const juce::String& path, int status,
                                 const juce::String& text, int times)
{
    auto* s = new juce::DynamicObject();
    s->setProperty ("method", method);
    s->setProperty ("path", path);
    s->setProperty ("status", status);
    s->setProperty ("text", text);
    s->setProperty ("times", times);
    return control ("script", juce::var (s));
}

bool FakeWebService::setLinksHost (const juce::String& linksHost)
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("host", linksHost);
    return control ("links-host", juce::var (body));
}

// Fetches the whole log on every call and keeps entries whose method and path match exactly and
// case-sensitively, in log order.
juce::Array<juce::var> FakeWebService::requestsTo (const juce::String& method, const juce::String& path)
{
    juce::Array<juce::var> found;
    const auto log = controlGet ("log");
    if (auto* entries = log.getArray())
        for (const auto& e : *entries)
            if (e["method"].toString() == method && e["path"].toString() == path)
                found.add (e);
    return found;
}
} // namespace kestrelix::test
