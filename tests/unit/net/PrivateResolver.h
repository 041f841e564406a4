#pragma once

// A private name service for lookup tests: a child process in its own network
// and mount namespaces, whose resolv.conf asks a name server on the
// namespace's loopback, so no query leaves the test.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace kestrelix::test
{
inline bool writeFile (const char* path, const std::string& text)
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
inline std::string enterPrivateResolver()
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

// A name server socket on the namespace's loopback that never answers;
// -1 when it cannot be bound.
inline int bindSilentNameServer()
{
    const int server = ::socket (AF_INET, SOCK_DGRAM, 0);
    sockaddr_in bound {};
    bound.sin_family = AF_INET;
    bound.sin_port = htons (53);
    bound.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (server >= 0 && ::bind (server, reinterpret_cast<sockaddr*> (&bound), sizeof (bound)) == 0)
        return server;
    if (server >= 0)
        ::close (server);
    return -1;
}

// Runs `checks` in a child inside the private name service. What the checks
// return (empty on success), "skip" where namespaces are not allowed, or
// what went wrong around them.
inline std::string inPrivateResolver (const std::function<std::string()>& checks)
{
    int report[2] {};
    if (::pipe (report) != 0)
        return "no pipe";

    const pid_t child = ::fork();
    if (child < 0)
        return "no child process";
    if (child == 0)
    {
        ::close (report[0]);
        auto outcome = enterPrivateResolver();
        if (outcome.empty())
            outcome = checks();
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
    if (::waitpid (child, &status, 0) != child || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return "the child process ended abnormally";
    return outcome;
}
// Runs `checks` in the private name service as the running test's body: it
// passes when they return nothing and is skipped where the service cannot
// be set up. ThreadSanitizer builds look names up in place, so a lookup is
// never pending there and the checks are skipped.
inline void checkInPrivateResolver (const std::function<std::string()>& checks)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer builds look up in place";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer builds look up in place";
#endif
#endif

    const auto outcome = inPrivateResolver (checks);
    if (outcome == "skip")
        GTEST_SKIP() << "no private network and mount namespaces here";
    EXPECT_EQ (outcome, "");
}
} // namespace kestrelix::test
