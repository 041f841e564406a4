/*
 * Exercises SubscriberTable on a clock the tests pass in as seconds. subscribe and keepAlive add
 * or refresh an endpoint, prune drops those silent for more than five seconds, and remove and
 * lookup match exact endpoints. A subscriber never confirmed by a keep-alive raises ghostWarning
 * after more than eight seconds, or when a second one from the same address times out within a
 * minute. Removed unconfirmed subscribers are remembered in a bounded ghostList. The table has a
 * fixed capacity and records, per peer, the local address its latest datagram reached.
 */
#include "sender/SubscriberTable.h"

#include <gtest/gtest.h>

namespace kestrelix
{
namespace
{
    // peerA and peerA2 share an address but differ in port. This separates rules that go by
    // address (ghosts) from rules that go by endpoint (remove, contains).
    const Ipv4Endpoint peerA { 0x7f000001, 5000 };
    const Ipv4Endpoint peerA2 { 0x7f000001, 5001 }; // same address, other port
    const Ipv4Endpoint peerB { 0x0a000002, 6000 };
} // namespace

TEST (SubscriberTable, KeepAliveKeepsAReceiverAndSilenceRemovesItAfterFiveSeconds)
{
    SubscriberTable table;
    table.subscribe (peerA, 100.0);
    for (double t = 101.0; t <= 160.0; t += 1.0)
    {
        table.keepAlive (peerA, t);
        table.prune (t + 0.5);
        ASSERT_TRUE (table.contains (peerA)) << t;
    }
    // The last keep-alive was at 160, so at 165.0 the silence is exactly 5 s and kept; at 165.01
    // it is removed. prune returns whether it removed anything.
    EXPECT_FALSE (table.prune (165.0)) << "exactly 5 s is not yet more than 5 s";
    EXPECT_TRUE (table.prune (165.01));
    EXPECT_TRUE (table.empty());
    EXPECT_FALSE (table.ghostWarning()) << "a confirmed receiver is never a ghost";
    EXPECT_TRUE (table.ghostList().empty());
}

TEST (SubscriberTable, UnconfirmedSubscriberRaisesTheWarningAfterEightSeconds)
{
    SubscriberTable table;
    // Repeated subscribes keep the entry fresh but never confirm it. The eight seconds run from
    // the first subscribe at 0: at 8.0 there is no warning, at 8.5 there is.
    for (double t = 0.0; t <= 8.0; t += 1.0)
    {
        table.subscribe (peerA, t);
        table.prune (t);
    }
    EXPECT_FALSE (table.ghostWarning());
    table.subscribe (peerA, 8.5);
    table.prune (8.5);
    EXPECT_TRUE (table.ghostWarning());

    // It goes quiet: removed after 5 s and remembered as a ghost.
    table.prune (13.6);
    EXPECT_TRUE (table.empty());
    // 13.6 - 8.5 = 5.1 s of silence, over the five-second limit.
    ASSERT_EQ (table.ghostList().size(), 1u);
    EXPECT_EQ (table.ghostList()[0].count, 1);

    // A keep-alive from anyone clears the warning.
    table.keepAlive (peerB, 14.0);
    EXPECT_FALSE (table.ghostWarning());
}

TEST (SubscriberTable, SecondTimeoutFromOneAddressWithinAMinuteWarns)
{
    struct Case
    {
        const char* name;
        double secondSubscribeAt;
        Ipv4Endpoint secondPeer;
        bool warns;
    };
    // In each case the first timeout is at 5.5 s (subscribed at 0). A second timeout from the same
    // IPv4 address warns whatever the port. At 76 it comes over 70 s later and does not warn; a
    // different address never warns.
    const Case cases[] = {
        { "same address, other port, 30 s later", 30.0, peerA2, true },
        { "same endpoint, 50 s later", 50.0, peerA, true },
        { "70 s after the first timeout", 76.0, peerA, false },
        { "another address", 30.0, peerB, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SubscriberTable table;
        table.subscribe (peerA, 0.0);
        table.prune (5.5); // timed out after 5.5 s, before the 8 s rule
        ASSERT_FALSE (table.ghostWarning());
        table.subscribe (c.secondPeer, c.secondSubscribeAt);
        table.prune (c.secondSubscribeAt + 5.5);
        EXPECT_EQ (table.ghostWarning(), c.warns);
    }
}

TEST (SubscriberTable, UnsubscribeRemovesOnlyTheSameEndpoint)
{
    SubscriberTable table;
    // keepAlive alone adds an endpoint, with no subscribe needed. remove returns whether it found
    // that exact endpoint, so peerB's miss leaves both entries.
    table.keepAlive (peerA, 1.0);
    table.keepAlive (peerA2, 1.0);
    EXPECT_FALSE (table.remove (peerB));
    EXPECT_EQ (table.size(), 2);
    EXPECT_TRUE (table.remove (peerA2));
    EXPECT_TRUE (table.contains (peerA));
    EXPECT_FALSE (table.contains (peerA2));
}

TEST (SubscriberTable, FullTableIgnoresNewcomersButKeepsItsListeners)
{
    SubscriberTable table;
    // maxSubscribers + 10 distinct addresses: the first maxSubscribers are admitted and the rest
    // are dropped without error.
    for (int i = 0; i < SubscriberTable::maxSubscribers + 10; ++i)
        table.subscribe ({ 0x0a000000u + uint32_t (i), 7000 }, 1.0);
    EXPECT_EQ (table.size(), SubscriberTable::maxSubscribers);
    EXPECT_FALSE (table.contains ({ 0x0a000000u + uint32_t (SubscriberTable::maxSubscribers), 7000 }));

    table.keepAlive ({ 0x0a000000u, 7000 }, 2.0); // an existing listener is still refreshed
    // Index 0 is the first address admitted. The keep-alive refreshed its lastSeen even though the
    // table is full.
    EXPECT_EQ (table[0].lastSeen, 2.0);

    // Removing one entry frees a place, and peerB can then enter through keepAlive.
    table.remove ({ 0x0a000001u, 7000 });
    table.keepAlive (peerB, 3.0);
    EXPECT_TRUE (table.contains (peerB)) << "a free place is taken again";
}

TEST (SubscriberTable, GhostMemoryIsBounded)
{
    SubscriberTable table;
    for (int i = 0; i < 500; ++i)
    {
        // 500 distinct addresses, each timing out unconfirmed 6 s later, would give 500 ghosts
        // without a bound.
        table.subscribe ({ 0x0b000000u + uint32_t (i), 1 }, double (i) * 0.01);
        table.prune (double (i) * 0.01 + 6.0);
    }
    EXPECT_LE (int (table.ghostList().size()), SubscriberTable::maxGhosts);
}
// Each peer is answered from the local address its latest datagram reached
// (a Receiver that joins the Sender at another address moves with it).
TEST (SubscriberTable, EachPeerKeepsTheLocalAddressItLastReached)
{
    const uint32_t wired = 0x0a000001u, wireless = 0x0a000002u;
    SubscriberTable table;
    // The optional third argument is the local address; when it is left out, 0 is stored. Each
    // subscribe or keepAlive overwrites it for that peer only, and lookup returns nullptr for an
    // unknown endpoint.
    table.subscribe (peerA, 1.0, wireless);
    table.keepAlive (peerB, 1.0, wired);
    table.keepAlive (peerA2, 1.0); // the system did not say
    ASSERT_NE (table.lookup (peerA), nullptr);
    EXPECT_EQ (table.lookup (peerA)->localAddress, wireless);
    EXPECT_EQ (table.lookup (peerB)->localAddress, wired);
    EXPECT_EQ (table.lookup (peerA2)->localAddress, 0u);

    table.keepAlive (peerA, 2.0, wired);
    EXPECT_EQ (table.lookup (peerA)->localAddress, wired);
    table.subscribe (peerA, 3.0, wireless);
    EXPECT_EQ (table.lookup (peerA)->localAddress, wireless);
    EXPECT_EQ (table.lookup (peerB)->localAddress, wired) << "other peers keep theirs";
    EXPECT_EQ (table.lookup ({ 0x0a000009u, 1 }), nullptr);
}
} // namespace kestrelix
