#include "UrlOpener.h"

#include "ServiceHosts.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

extern char** environ;

namespace kestrelix
{
namespace
{
    bool isUrlCharacter (char c)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return true;

        // RFC 3986 unreserved, gen-delims and the harmless sub-delims; quotes,
        // '$', '`', '\\', '(' ')' and ';' are left out: xdg-open is itself a
        // shell script, so nothing that a shell might read goes near it.
        for (char allowed : std::string ("-._~:/?#[]@!&*+,=%"))
            if (c == allowed)
                return true;

        return false;
    }

    bool isLoopbackHost (const std::string& hostAndPort)
    {
        const auto colon = hostAndPort.find (':');
        const auto host = hostAndPort.substr (0, colon);
        return host == "127.0.0.1" || host == "localhost";
    }
} // namespace

bool UrlOpener::isOpenableUrl (const std::string& url)
{
    if (url.empty() || url.size() > 4096)
        return false;

    for (char c : url)
        if (! isUrlCharacter (c))
            return false;

    std::string rest;
    bool loopbackOnly = false;

    if (url.rfind ("https://", 0) == 0)
        rest = url.substr (8);
    else if (url.rfind ("http://", 0) == 0)
    {
        rest = url.substr (7);
        loopbackOnly = true;
    }
    else
        return false;

    const auto end = rest.find_first_of ("/?#");
    const auto host = rest.substr (0, end);

    if (! isValidHostText (host))
        return false;

    return ! loopbackOnly || isLoopbackHost (host);
}

bool UrlOpener::open (const std::string& url)
{
    if (! isOpenableUrl (url))
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);

    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen (&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);

    // Everything else we hold (sockets, the settings lock) stays with us.
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t defaults;
    sigemptyset (&defaults);
    sigaddset (&defaults, SIGPIPE);
    sigaddset (&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    sigset_t none;
    sigemptyset (&none);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = { program.data(), argument.data(), nullptr };

    pid_t child = -1;
    const int failed = posix_spawnp (&child, "xdg-open", &actions, &attributes, argv, environ);

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);

    if (failed != 0)
        return false;

    // xdg-open usually returns at once; the waiter only keeps it from lingering
    // as a zombie.
    std::thread ([child]
                 {
                     int status = 0;
                     while (waitpid (child, &status, 0) < 0 && errno == EINTR) {}
                 }).detach();
    return true;
}
} // namespace kestrelix
