// The Receiver's peer lookup: UDP port rules, IPv4 only, names from
// /etc/hosts, abandoning and restarting.

#include "receiver/HostResolver.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

using namespace kestrelix;

namespace
{
// Polls every 2 ms while the lookup is pending, for at most 5 s, then returns the last state seen,
// which may still be pending.
HostResolver::State settle (HostResolver& resolver, sockaddr_in& peer)
{
    const auto start = juce::Time::getMillisecondCounter();
    auto state = resolver.poll (peer);
    while (state == HostResolver::State::pending && juce::Time::getMillisecondCounter() - start < 5000)
    {
        juce::Thread::sleep (2);
        state = resolver.poll (peer);
    }
    return state;
}
} // namespace

// Ports must lie in 1..65535. IPv6 literals, host:port text, a name with a space and the empty
// string all fail. Addresses are compared in host order, so 0xc0a80114 is 192.168.1.20.
TEST (HostResolver, PeersResolveToIpv4WithTheirPort)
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
        { "localhost", 1, true, 0x7f000001u },
        { "127.0.0.1", 65535, true, 0x7f000001u },
        { "127.0.0.1", 0, false, 0 },
        { "127.0.0.1", 65536, false, 0 },
        { "127.0.0.1", -1, false, 0 },
        { "::1", 9000, false, 0 },
        { "localhost:9000", 9000, false, 0 },
        { "bad host", 9000, false, 0 },
        { "", 9000, false, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.host) + ":" + juce::String (row.port));
        HostResolver resolver;
        resolver.start (row.host, row.port, 5000);

        sockaddr_in peer {};
        const auto state = settle (resolver, peer);
        if (row.resolves)
        {
            ASSERT_EQ (state, HostResolver::State::resolved);
            EXPECT_EQ (peer.sin_family, AF_INET);
            EXPECT_EQ (ntohs (peer.sin_port), row.port);
            EXPECT_EQ (ntohl (peer.sin_addr.s_addr), row.address);
        }
        else
        {
            EXPECT_EQ (state, HostResolver::State::failed);
        }
    }
}

// start may be called again over a lookup that is still running, with or without abandon in
// between. After abandon, poll reports idle, and a fresh start still resolves.
TEST (HostResolver, AbandonAndRestartAtAnyMoment)
{
    HostResolver resolver;
    sockaddr_in peer {};
    for (int round = 0; round < 20; ++round)
    {
        resolver.start ("localhost", 9000, 5000);
        if (round % 2 == 0)
            resolver.abandon();
    }
    resolver.abandon();
    EXPECT_EQ (resolver.poll (peer), HostResolver::State::idle);

    resolver.start ("localhost", 9000, 5000);
    EXPECT_EQ (settle (resolver, peer), HostResolver::State::resolved);
}
