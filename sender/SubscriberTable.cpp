/*
 * Keeps subscribers and ghosts in two vectors reserved up front and searched linearly by endpoint.
 * subscribe and keepAlive refresh an entry through find or insert it through add. prune drops
 * silent peers and hands the never-confirmed ones to noteGhost, which can raise the shared warning
 * flag; only keepAlive and clear lower it. Times are used only as differences between the caller's
 * now values.
 */
#include "SubscriberTable.h"

#include <algorithm>

namespace kestrelix
{
SubscriberTable::SubscriberTable()
{
    // Reserved once so adding a subscriber on the network thread never allocates.
    subscribers.reserve (maxSubscribers);
    ghosts.reserve (maxGhosts);
}

SubscriberTable::Subscriber* SubscriberTable::find (const Ipv4Endpoint& peer) noexcept
{
    // The pointer points into the vector and is valid only until the next add or erase.
    return const_cast<Subscriber*> (lookup (peer));
}

const SubscriberTable::Subscriber* SubscriberTable::lookup (const Ipv4Endpoint& peer) const noexcept
{
    for (const auto& subscriber : subscribers)
        if (subscriber.endpoint == peer)
            return &subscriber;
    return nullptr;
}

bool SubscriberTable::contains (const Ipv4Endpoint& peer) const noexcept
{
    return lookup (peer) != nullptr;
}

bool SubscriberTable::add (const Ipv4Endpoint& peer, double now, bool confirmed, uint32_t localAddress)
{
    // A full table ignores newcomers; the current listeners keep their stream.
    if (size() >= maxSubscribers)
        return false;
    // firstSeen and lastSeen both start at now; confirmed becomes keepAliveSeen.
    subscribers.push_back ({ peer, localAddress, now, now, confirmed });
    return true;
}

void SubscriberTable::keepAlive (const Ipv4Endpoint& peer, double now, uint32_t localAddress)
{
    if (auto* subscriber = find (peer))
    {
        subscriber->lastSeen = now;
        subscriber->keepAliveSeen = true;
        subscriber->localAddress = localAddress;
    }
    else
    {
        // If the table is full this add is dropped, but the warning below is still cleared.
        add (peer, now, true, localAddress);
    }
    warning = false;
}

void SubscriberTable::subscribe (const Ipv4Endpoint& peer, double now, uint32_t localAddress)
{
    if (auto* subscriber = find (peer))
    {
        subscriber->lastSeen = now;
        // keepAliveSeen and firstSeen are left alone, so a confirmed peer stays confirmed.
        subscriber->localAddress = localAddress;
    }
    else
    {
        add (peer, now, false, localAddress);
    }
}

bool SubscriberTable::remove (const Ipv4Endpoint& peer)
{
    const auto found = std::find_if (subscribers.begin(), subscribers.end(),
                                     [&] (const Subscriber& subscriber)
                                     { return subscriber.endpoint == peer; });
    if (found == subscribers.end())
        return false;
    // Erasing keeps the order of the other entries; an explicit removal never counts as a ghost.
    subscribers.erase (found);
    return true;
}

bool SubscriberTable::prune (double now)
{
    bool removed = false;
    // Walks backwards so that erasing index i does not skip the entry after it.
    for (int i = size() - 1; i >= 0; --i)
    {
        // A copy, because the erase below would invalidate a reference.
        const auto subscriber = subscribers[size_t (i)];
        // Raised again on every prune; for example, firstSeen 0 and now 8.5 gives 8.5 > 8, so the
        // warning is set.
        if (! subscriber.keepAliveSeen && now - subscriber.firstSeen > unconfirmedWarningSeconds)
            warning = true;

        // Strictly greater: with lastSeen 0, now 5.0 keeps the peer and 5.01 removes it.
        if (now - subscriber.lastSeen > subscriberTimeoutSeconds)
        {
            if (! subscriber.keepAliveSeen)
                noteGhost (subscriber.endpoint.address, now);
            subscribers.erase (subscribers.begin() + i);
            removed = true;
        }
    }
    return removed;
}

void SubscriberTable::noteGhost (uint32_t address, double now)
{
    // Expiring first means an address unseen for over 60 s starts again at count 1.
    ghosts.erase (std::remove_if (ghosts.begin(), ghosts.end(),
                                  [now] (const Ghost& ghost)
                                  { return now - ghost.lastSeen > ghostMemorySeconds; }),
                  ghosts.end());

    for (auto& ghost : ghosts)
    {
        if (ghost.address == address)
        {
            ghost.lastSeen = now;
            // Post-increment: the first repeat finds count 1, raises the warning and leaves count
            // 2; a first-time ghost never warns.
            if (ghost.count++ >= 1)
                warning = true;
            return;
        }
    }

    // Bounded like the subscribers: forget the stalest ghost to make room.
    if (int (ghosts.size()) >= maxGhosts)
        ghosts.erase (std::min_element (ghosts.begin(), ghosts.end(),
                                        [] (const Ghost& a, const Ghost& b)
                                        { return a.lastSeen < b.lastSeen; }));
    ghosts.push_back ({ address, 1, now });
}

void SubscriberTable::clear()
{
    subscribers.clear();
    ghosts.clear();
    warning = false;
}
} // namespace kestrelix
