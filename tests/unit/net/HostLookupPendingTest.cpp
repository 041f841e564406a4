// A lookup that the name server does not answer: polls return at once while
// it runs, and abandoning it neither waits nor leaks. Runs in a child process
// inside its own network and mount namespaces, whose resolv.conf points at a
// name server on the namespace's loopback, so no query leaves the test.

#include "PrivateResolver.h"

#include "platform/linux/HostLookup.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

using namespace kestrelix;

namespace
{
using Clock = std::chrono::steady_clock;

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
    {
        // Nothing listens on port 53: the lookup fails, it does not hang.
        HostLookup refused;
        if (! refused.start ("refused.test", AF_INET, SOCK_DGRAM))
            return "refused: not started";
        if (settle (refused, 5) != HostLookup::State::failed)
            return "refused: not reported failed";
    }

    const int server = test::bindSilentNameServer();
    if (server < 0)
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
    test::checkInPrivateResolver (runInChild);
}
