// The peer lookup of both plug-ins: host text and UDP port into an IPv4
// endpoint, names from /etc/hosts, answers kept until abandoned, restarts at
// any moment, and the time limit against a name server that never answers.

#include "PrivateResolver.h"

#include "platform/linux/HostLookup.h"
#include "platform/linux/Ipv4Resolver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace kestrelix;

namespace
{
using Clock = std::chrono::steady_clock;

Ipv4Resolver::State settle (Ipv4Resolver& resolver, Ipv4Endpoint& peer)
{
    const auto limit = Clock::now() + std::chrono::seconds (5);
    auto state = resolver.poll (peer);
    while (state == Ipv4Resolver::State::pending && Clock::now() < limit)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        state = resolver.poll (peer);
    }
    return state;
}

// What a failed poll must leave in the caller's endpoint: untouched.
const Ipv4Endpoint untouched { 0x01020304u, 4321 };
} // namespace

TEST (Ipv4Resolver, PeersResolveToIpv4WithTheirPortAndTheAnswerStaysUntilAbandoned)
{
    struct Row
    {
        const char* host;
        int port;
        bool resolves;
        uint32_t address; // host order, when it resolves
    };

    const Row rows[] = {
        { "192.168.1.20", 9000, true, 0xc0a80114u },
        { "203.0.113.9", 4242, true, 0xcb007109u },
        { "localhost", 1, true, 0x7f000001u },
        { "127.0.0.1", 65535, true, 0x7f000001u },
        { "127.0.0.1", 0, false, 0 },
        { "127.0.0.1", 65536, false, 0 },
        { "127.0.0.1", -1, false, 0 },
        { "::1", 9000, false, 0 }, // IPv4 only
        { "localhost:9000", 9000, false, 0 },
        { "bad host", 9000, false, 0 },
        { "relay example", 4242, false, 0 },
        { "", 9000, false, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string (row.host) + " port " + std::to_string (row.port));
        Ipv4Resolver resolver;
        resolver.start (row.host, row.port, 5000);

        Ipv4Endpoint peer = untouched;
        const auto expected = row.resolves ? Ipv4Resolver::State::resolved : Ipv4Resolver::State::failed;
        const Ipv4Endpoint answer = row.resolves ? Ipv4Endpoint { row.address, uint16_t (row.port) } : untouched;
        ASSERT_EQ (settle (resolver, peer), expected);
        EXPECT_EQ (peer, answer) << peer.addressText() << ":" << peer.port;

        // The answer, or the failure an owner restarts on, stays.
        peer = untouched;
        EXPECT_EQ (resolver.poll (peer), expected);
        EXPECT_EQ (peer, answer);

        // Abandoned once taken, nothing is reported again.
        resolver.abandon();
        peer = untouched;
        EXPECT_EQ (resolver.poll (peer), Ipv4Resolver::State::idle);
        EXPECT_EQ (peer, untouched);
    }
}

TEST (Ipv4Resolver, AbandonAndRestartAtAnyMoment)
{
    Ipv4Resolver resolver;
    Ipv4Endpoint peer = untouched;

    // An answer at hand is dropped too.
    resolver.start ("203.0.113.9", 4242);
    resolver.abandon();
    EXPECT_EQ (resolver.poll (peer), Ipv4Resolver::State::idle);
    EXPECT_EQ (peer, untouched);

    for (int round = 0; round < 20; ++round)
    {
        resolver.start ("localhost", 9000, 5000);
        if (round % 2 == 0)
            resolver.abandon();
    }
    resolver.abandon();
    EXPECT_EQ (resolver.poll (peer), Ipv4Resolver::State::idle);

    resolver.start ("localhost", 9000, 5000);
    EXPECT_EQ (settle (resolver, peer), Ipv4Resolver::State::resolved);

    // A new start replaces the one in flight, port included.
    resolver.start ("localhost", 9000);
    resolver.start ("203.0.113.9", 4242);
    EXPECT_EQ (settle (resolver, peer), Ipv4Resolver::State::resolved);
    EXPECT_EQ (peer, (Ipv4Endpoint { 0xcb007109u, 4242 }));
}

namespace
{
// The checks against a silent name server, in the child. Empty on success.
std::string checkTimeLimit()
{
    const int server = test::bindSilentNameServer();
    if (server < 0)
        return "no name server socket";

    Ipv4Endpoint peer = untouched;
    {
        // The C library waits a second or more for the silent server; the
        // resolver's own limit ends the wait before, while the query is
        // still out.
        Ipv4Resolver limited;
        limited.start ("quiet.test", 9000, 200);
        if (limited.poll (peer) != Ipv4Resolver::State::pending)
            return "limited: not pending at first";
        const auto limit = Clock::now() + std::chrono::seconds (5);
        auto state = limited.poll (peer);
        while (state == Ipv4Resolver::State::pending && Clock::now() < limit)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            state = limited.poll (peer);
        }
        if (state != Ipv4Resolver::State::failed)
            return "limited: not reported failed";
        if (HostLookup::countAbandoned() != 1)
            return "limited: failed by the C library, not by the time limit";
        if (limited.poll (peer) != Ipv4Resolver::State::failed || ! (peer == untouched))
            return "limited: the failure did not stay";
    }
    {
        // Without a limit the lookup waits for the C library's answer.
        Ipv4Resolver patient;
        patient.start ("quiet-again.test", 9000);
        std::this_thread::sleep_for (std::chrono::milliseconds (400));
        if (patient.poll (peer) != Ipv4Resolver::State::pending)
            return "patient: gave up on its own";
    }
    ::close (server);
    return "";
}
} // namespace

TEST (Ipv4Resolver, TimeLimitEndsALookupTheNameServerNeverAnswers)
{
    test::checkInPrivateResolver (checkTimeLimit);
}
