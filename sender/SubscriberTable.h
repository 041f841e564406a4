#pragma once

#include "platform/linux/UdpSocket.h"

#include <vector>

namespace kestrelix
{
// The Sender's receivers of the stream, learnt from the control datagrams
// they send, and the peers that timed out without ever confirming reception
// ("ghosts", behind the firewall hint). Times are seconds on the caller's
// clock. The table is bounded: at most `maxSubscribers` entries, so a flood of
// subscriptions can neither grow memory nor the per-packet send loop.
//
// Network thread only.
class SubscriberTable
{
public:
    struct Subscriber
    {
        Ipv4Endpoint endpoint;
        // The Sender's local address that the peer's datagrams reached (0:
        // unknown). Everything to the peer goes out from it, as the peer
        // accepts datagrams only from the address it wrote to.
        uint32_t localAddress = 0;
        double lastSeen = 0.0;
        double firstSeen = 0.0;
        bool keepAliveSeen = false;
    };

    struct Ghost
    {
        uint32_t address = 0; // ports are not compared for ghosts
        int count = 0;
        double lastSeen = 0.0;
    };

    static constexpr int maxSubscribers = 64;
    static constexpr int maxGhosts = 64;
    static constexpr double subscriberTimeoutSeconds = 5.0;
    static constexpr double unconfirmedWarningSeconds = 8.0;
    static constexpr double ghostMemorySeconds = 60.0;

    SubscriberTable();

    // "KEEP": refreshes (or adds, confirmed) the peer and clears the warning.
    // `localAddress` is the local address the datagram reached; the latest wins.
    void keepAlive (const Ipv4Endpoint& peer, double now, uint32_t localAddress = 0);
    // "SUBS": refreshes (or adds, unconfirmed) the peer.
    void subscribe (const Ipv4Endpoint& peer, double now, uint32_t localAddress = 0);
    // "UNSB", or a peer that must go: removes the entry with this address
    // and port; true when there was one.
    bool remove (const Ipv4Endpoint& peer);
    // Removes peers silent for more than 5 s (noting unconfirmed ones as
    // ghosts) and raises the warning for long-unconfirmed peers. True when
    // any peer was removed.
    bool prune (double now);
    void clear();

    bool contains (const Ipv4Endpoint& peer) const noexcept;
    // The entry of this address and port, or null.
    const Subscriber* lookup (const Ipv4Endpoint& peer) const noexcept;
    int size() const noexcept { return int (subscribers.size()); }
    bool empty() const noexcept { return subscribers.empty(); }
    const Subscriber& operator[] (int index) const noexcept { return subscribers[size_t (index)]; }
    const std::vector<Ghost>& ghostList() const noexcept { return ghosts; }

    bool ghostWarning() const noexcept { return warning; }

private:
    Subscriber* find (const Ipv4Endpoint& peer) noexcept;
    bool add (const Ipv4Endpoint& peer, double now, bool confirmed, uint32_t localAddress);
    void noteGhost (uint32_t address, double now);

    std::vector<Subscriber> subscribers;
    std::vector<Ghost> ghosts;
    bool warning = false;
};
} // namespace kestrelix
