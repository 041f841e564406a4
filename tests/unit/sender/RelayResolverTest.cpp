// The Sender's relay lookup reports each answer once, in host byte order.

#include "sender/RelayResolver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace kestrelix;

namespace
{
// Polls every 2 ms until the status is no longer pending or 5 s pass, and returns the last status;
// poll is expected to write the address only when it reports resolved.
RelayResolver::Status settle (RelayResolver& resolver, uint32_t& address)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    auto status = resolver.poll (address);
    while (status == RelayResolver::Status::pending && std::chrono::steady_clock::now() < limit)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        status = resolver.poll (address);
    }
    return status;
}
} // namespace

TEST (RelayResolver, EachAnswerIsReportedOnce)
{
    struct Row
    {
        const char* host;
        RelayResolver::Status status;
        uint32_t address;
    };

    // A dotted address and localhost resolve, with the first octet in the high byte; an empty
    // name, a name with a space and an IPv6 literal fail and leave the address at 0.
    const Row rows[] = {
        { "203.0.113.9", RelayResolver::Status::resolved, 0xcb007109u },
        { "localhost", RelayResolver::Status::resolved, 0x7f000001u },
        { "", RelayResolver::Status::failed, 0 },
        { "relay example", RelayResolver::Status::failed, 0 },
        { "::1", RelayResolver::Status::failed, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.host);
        RelayResolver resolver;
        resolver.start (row.host);

        uint32_t address = 0;
        EXPECT_EQ (settle (resolver, address), row.status);
        EXPECT_EQ (address, row.address);
        // The answer was already taken by settle, so polling again must report idle.
        EXPECT_EQ (resolver.poll (address), RelayResolver::Status::idle);
    }
}

TEST (RelayResolver, CancelDropsTheAnswer)
{
    RelayResolver resolver;
    uint32_t address = 0;

    resolver.start ("203.0.113.9");
    // Cancelling before any answer leaves nothing to report, even at once.
    resolver.cancel();
    EXPECT_EQ (resolver.poll (address), RelayResolver::Status::idle);

    // A new start replaces the one in flight.
    resolver.start ("localhost");
    resolver.start ("203.0.113.9");
    // Only the second start's answer may arrive; the first lookup's result must be dropped.
    EXPECT_EQ (settle (resolver, address), RelayResolver::Status::resolved);
    EXPECT_EQ (address, 0xcb007109u);
}
