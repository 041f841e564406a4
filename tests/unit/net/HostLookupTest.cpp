// The non-blocking host lookup: literals answered at once, refused text never
// looked up, /etc/hosts names resolved, and abandoned lookups freed safely.

#include "platform/linux/HostLookup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

using namespace kestrelix;

namespace
{
// Polls until the lookup is no longer pending, for at most five seconds.
HostLookup::State settle (HostLookup& lookup)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    auto state = lookup.poll();
    while (state == HostLookup::State::pending && std::chrono::steady_clock::now() < limit)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        state = lookup.poll();
    }
    return state;
}

std::string textOf (const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] {};
    if (address.ss_family == AF_INET)
    {
        sockaddr_in v4 {};
        std::memcpy (&v4, &address, sizeof (v4));
        inet_ntop (AF_INET, &v4.sin_addr, text, sizeof (text));
    }
    else if (address.ss_family == AF_INET6)
    {
        sockaddr_in6 v6 {};
        std::memcpy (&v6, &address, sizeof (v6));
        inet_ntop (AF_INET6, &v6.sin6_addr, text, sizeof (text));
    }
    return text;
}
} // namespace

TEST (HostLookup, LiteralsAreAnsweredAtOnceInTheFamilyAsked)
{
    struct Row
    {
        const char* text;
        int family;
        bool accepted;
        const char* answer;
    };

    const Row rows[] = {
        { "127.0.0.1", AF_INET, true, "127.0.0.1" },
        { "192.168.1.20", AF_UNSPEC, true, "192.168.1.20" },
        { "::1", AF_INET6, true, "::1" },
        { "2001:db8::7", AF_UNSPEC, true, "2001:db8::7" },
        // A literal of the other family is refused, not looked up as a name.
        { "::1", AF_INET, false, "" },
        { "10.0.0.1", AF_INET6, false, "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string (row.text) + " / " + std::to_string (row.family));
        HostLookup lookup;
        EXPECT_EQ (lookup.start (row.text, row.family, SOCK_DGRAM), row.accepted);

        // No polling round trip: the answer is there straight after start.
        if (row.accepted)
        {
            EXPECT_EQ (lookup.poll(), HostLookup::State::done);
            ASSERT_EQ (lookup.getAddresses().size(), 1u);
            EXPECT_EQ (textOf (lookup.getAddresses()[0]), row.answer);
        }
        else
        {
            EXPECT_EQ (lookup.poll(), HostLookup::State::failed);
            EXPECT_TRUE (lookup.getAddresses().empty());
        }
    }

    HostLookup lookup;
    ASSERT_TRUE (lookup.start ("10.1.2.3", AF_INET, SOCK_DGRAM));
    sockaddr_in first {};
    ASSERT_TRUE (lookup.getFirstIpv4 (first));
    EXPECT_EQ (first.sin_family, AF_INET);
    EXPECT_EQ (ntohl (first.sin_addr.s_addr), 0x0a010203u);
}

TEST (HostLookup, TextThatIsNoHostNameFailsWithoutALookup)
{
    const std::string rows[] = {
        "",
        "bad name",
        "-evil.example",
        ".example",
        "under_score.example",
        "relay.example:443",
        "evil.example\r\nHost: x",
        "evil.example/ws",
        std::string ("nul\0.example", 12),
        std::string ("127.0.0.1\0.evil", 15),
        std::string (254, 'a'),
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row);
        HostLookup lookup;
        EXPECT_FALSE (lookup.start (row, AF_UNSPEC, SOCK_STREAM));
        EXPECT_EQ (lookup.poll(), HostLookup::State::failed);
        EXPECT_TRUE (lookup.getAddresses().empty());
    }

    HostLookup lookup;
    EXPECT_FALSE (lookup.start ("localhost", AF_UNIX, SOCK_STREAM));
    EXPECT_EQ (lookup.poll(), HostLookup::State::failed);
}

TEST (HostLookup, LocalhostResolvesForEitherSocketType)
{
    HostLookup udp;
    ASSERT_TRUE (udp.start ("localhost", AF_INET, SOCK_DGRAM));
    ASSERT_EQ (settle (udp), HostLookup::State::done);
    sockaddr_in first {};
    ASSERT_TRUE (udp.getFirstIpv4 (first));
    EXPECT_EQ (ntohl (first.sin_addr.s_addr) >> 24, 127u);
    for (const auto& address : udp.getAddresses())
    {
        EXPECT_EQ (address.ss_family, AF_INET);
    }

    // The answer stays until the owner moves on.
    EXPECT_EQ (udp.poll(), HostLookup::State::done);
    udp.abandon();
    EXPECT_EQ (udp.poll(), HostLookup::State::idle);
    EXPECT_TRUE (udp.getAddresses().empty());

    HostLookup tcp;
    ASSERT_TRUE (tcp.start ("localhost", AF_UNSPEC, SOCK_STREAM));
    ASSERT_EQ (settle (tcp), HostLookup::State::done);
    ASSERT_FALSE (tcp.getAddresses().empty());
    EXPECT_LE (tcp.getAddresses().size(), HostLookup::maxAddresses);
    for (const auto& address : tcp.getAddresses())
    {
        const auto text = textOf (address);
        EXPECT_TRUE (text == "::1" || text.rfind ("127.", 0) == 0) << text;
    }
}

TEST (HostLookup, AbandonedAtAnyMomentThenDestroyedIsClean)
{
    // Abandoned before, while and after glibc's helper runs it, by abandon,
    // by a new start and by the destructor: none of them may wait for the
    // lookup or free what the helper still uses (ASan watches).
    for (int round = 0; round < 60; ++round)
    {
        auto lookup = std::make_unique<HostLookup>();
        ASSERT_TRUE (lookup->start ("localhost", AF_UNSPEC, SOCK_STREAM));

        if (round % 4 == 1)
            std::this_thread::sleep_for (std::chrono::microseconds (50 * round));
        if (round % 4 == 2)
        {
            lookup->abandon();
            EXPECT_EQ (lookup->poll(), HostLookup::State::idle);
        }
        if (round % 4 == 3)
        {
            ASSERT_TRUE (lookup->start ("localhost", AF_INET, SOCK_DGRAM));
        }

        lookup.reset();
    }

    // Every abandoned lookup is freed once glibc is done with it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (HostLookup::countAbandoned() > 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_EQ (HostLookup::countAbandoned(), 0u);

    // A lookup after all that still works.
    HostLookup after;
    ASSERT_TRUE (after.start ("localhost", AF_INET, SOCK_DGRAM));
    EXPECT_EQ (settle (after), HostLookup::State::done);
}
