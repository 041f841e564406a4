/*
 * Starts the desktop's URL opener, xdg-open found through PATH, on one URL and returns without
 * waiting for it. The child gets /dev/null for its standard streams, inherits no other descriptor,
 * has SIGPIPE and SIGCHLD set back to default and starts with no signal blocked. A detached thread
 * reaps it. The result says only whether the process could be started, not whether a browser
 * opened.
 */
#include "common/seams/BrowserLaunch.h"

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
bool launchBrowser (const std::string& url)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);

    // Descriptors 0 to 2 are reopened on /dev/null, 0 for reading and 1 and 2 for writing, so the
    // opener can neither read our input nor write into our output.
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
    // An ignored SIGPIPE or SIGCHLD would stay ignored across exec; this puts both back to their
    // default handling in the child.
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    sigset_t none;
    sigemptyset (&none);
    // The child starts with an empty mask, whatever signals this thread blocks.
    posix_spawnattr_setsigmask (&attributes, &none);
    // Neither the default list nor the mask is applied unless its flag is set.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string program = "xdg-open";
    std::string argument = url;
    // argv takes mutable char pointers, so the strings are local copies; they only need to live
    // until posix_spawnp returns.
    char* argv[] = { program.data(), argument.data(), nullptr };

    pid_t child = -1;
    // posix_spawnp returns an error number instead of setting errno; zero means the child exists
    // and child holds its pid.
    const int failed = posix_spawnp (&child, "xdg-open", &actions, &attributes, argv, environ);

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);

    if (failed != 0)
        return false;

    // xdg-open usually returns at once; the waiter only keeps it from lingering
    // as a zombie.
    const auto reap = [child]
    {
        int status = 0;
        while (waitpid (child, &status, 0) < 0 && errno == EINTR)
            continue;
    };
    // The lambda holds only the pid by value, so nothing dangles after return; the thread ends
    // when waitpid does.
    std::thread (reap).detach();
    return true;
}
} // namespace kestrelix
