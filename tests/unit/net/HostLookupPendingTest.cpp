// A lookup that the name server does not answer: polls return at once while
// it runs, and abandoning it neither waits nor leaks. Runs in a child process
// inside its own network and mount namespaces, whose resolv.conf points at a
// name server on the namespace's loopback, so no query leaves the test.

#include "platform/linux/HostLookup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using namespace kestrelix;

namespace
{
using Clock = std::chrono::steady_clock;

bool writeFile (const char* path, const std::string& text)
{
    const int fd = ::open (path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write (fd, text.data(), text.size()) == static_cast<ssize_t> (text.size());
    ::close (fd);
    return ok;
}

// Own network and mount namespaces with loopback up and a resolv.conf that
// asks 127.0.0.1 once, for one second. Empty on success.
std::string enterPrivateResolver()
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const int flags = CLONE_NEWNS | CLONE_NEWNET | (uid == 0 ? 0 : CLONE_NEWUSER);
    if (::unshare (flags) != 0)
        return "skip";
    if (uid != 0
        && ! (writeFile ("/proc/self/setgroups", "deny") && writeFile ("/proc/self/uid_map", "0 " + std::to_string (uid) + " 1")
              && writeFile ("/proc/self/gid_map", "0 " + std::to_string (gid) + " 1")))
        return "skip";

    if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "skip";

    char path[] = "/tmp/tessane-resolv-XXXXXX";
    const int fd = ::mkstemp (path);
    if (fd < 0)
        return "no temporary file";
    ::close (fd);
    const bool written = writeFile (path, "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    const bool mounted = written && ::mount (path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    ::unlink (path);
    if (! mounted)
        return "skip";

    const int control = ::socket (AF_INET, SOCK_DGRAM, 0);
    ifreq request {};
    std::strcpy (request.ifr_name, "lo");
    const bool up = control >= 0 && ::ioctl (control, SIOCGIFFLAGS, &request) == 0
                    && (request.ifr_flags |= IFF_UP, ::ioctl (control, SIOCSIFFLAGS, &request) == 0);
    if (control >= 0)
        ::close (control);
    return up ? "" : "loopback stays down";
}

HostLookup::State settle (HostLookup& lookup, int seconds)
{
    const auto limit = Clock::now() + std::chrono::seconds (seconds);
    auto state = lookup.poll();
    while (state == HostLookup::State::pending && Clock::now() < limit)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        state = lookup.poll();
    }
    return state;
}

// The checks, in the child. Empty on success, else what went wrong.
std::string runInChild()
{
    const auto entered = enterPrivateResolver();
    if (! entered.empty())
        return entered;

    {
        // Nothing listens on port 53: the lookup fails, it does not hang.
        HostLookup refused;
        if (! refused.start ("refused.test", AF_INET, SOCK_DGRAM))
            return "refused: not started";
        if (settle (refused, 5) != HostLookup::State::failed)
            return "refused: not reported failed";
    }

    const int server = ::socket (AF_INET, SOCK_DGRAM, 0);
    sockaddr_in bound {};
    bound.sin_family = AF_INET;
    bound.sin_port = htons (53);
    bound.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (server < 0 || ::bind (server, reinterpret_cast<sockaddr*> (&bound), sizeof (bound)) != 0)
        return "no name server socket";

    {
        HostLookup quiet;
        if (! quiet.start ("quiet.test", AF_INET, SOCK_DGRAM))
            return "quiet: not started";

        // The query reaches the server, which never answers; meanwhile every
        // poll comes straight back pending.
        pollfd wait { server, POLLIN, 0 };
        bool asked = false;
        for (int i = 0; i < 200 && ! asked; ++i)
        {
            if (quiet.poll() != HostLookup::State::pending)
                return "quiet: answered without an answer";
            asked = ::poll (&wait, 1, 10) == 1;
        }
        if (! asked)
            return "quiet: no query reached the name server";
        if (quiet.poll() != HostLookup::State::pending)
            return "quiet: not pending while the server is silent";

        quiet.abandon();
        if (quiet.poll() != HostLookup::State::idle)
            return "quiet: abandon did not return to idle";
        if (HostLookup::countAbandoned() != 1)
            return "quiet: the running lookup was not set aside";

        if (! quiet.start ("quiet-again.test", AF_INET, SOCK_DGRAM))
            return "quiet: restart refused";
        // Destroyed while its query is out.
    }

    // Once glibc gives up on the silent server, both blocks are freed.
    const auto limit = Clock::now() + std::chrono::seconds (8);
    while (HostLookup::countAbandoned() > 0 && Clock::now() < limit)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    if (HostLookup::countAbandoned() != 0)
        return "abandoned lookups were never freed";

    ::close (server);
    return "";
}
} // namespace

TEST (HostLookupPending, SilentNameServerNeverBlocksTheOwner)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer builds look up in place";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer builds look up in place";
#endif
#endif

    int report[2] {};
    ASSERT_EQ (::pipe (report), 0);

    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        ::close (report[0]);
        const auto outcome = runInChild();
        const bool sent = ::write (report[1], outcome.data(), outcome.size()) == static_cast<ssize_t> (outcome.size());
        ::_exit (sent ? 0 : 1);
    }

    ::close (report[1]);
    std::string outcome;
    char chunk[256];
    for (ssize_t got = ::read (report[0], chunk, sizeof (chunk)); got > 0; got = ::read (report[0], chunk, sizeof (chunk)))
        outcome.append (chunk, static_cast<size_t> (got));
    ::close (report[0]);

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);

    if (outcome == "skip")
        GTEST_SKIP() << "no private network and mount namespaces here";
    EXPECT_EQ (outcome, "");
}
