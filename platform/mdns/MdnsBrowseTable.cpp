/*
 * Keeps track of instances of "_kestrelix._udp.local." heard in mDNS responses. A PTR record adds
 * an instance label to pending, or removes it on a goodbye. SRV then sets its target and port, and
 * A records fill hosts, keyed by hostKey. After each message, publishResolved moves every pending
 * instance whose host address is known into senders and reports found. expire drops entries older
 * than confirmWindow and reports lost senders. followUpQuestions asks for missing SRV or A data at
 * most once per second per instance. Each table has a size cap.
 */
#include "platform/mdns/MdnsBrowseTable.h"
#include "platform/mdns/MdnsText.h"

#include <algorithm>

namespace kestrelix
{
namespace
{
    bool isUsableHostAddress (const uint8_t* a) noexcept
    {
        const auto first = a[0];
        const bool zero = (a[0] | a[1] | a[2] | a[3]) == 0;
        const bool broadcast = (a[0] & a[1] & a[2] & a[3]) == 0xff;
        return ! zero && ! broadcast && first != 127 && first < 224;
    }

    // A linear scan for the smallest seen; it is called only when the table is full and removes
    // one entry.
    template <typename Map>
    void evictOldest (Map& map)
    {
        auto oldest = std::min_element (map.begin(), map.end(),
                                        [] (const auto& x, const auto& y)
                                        { return x.second.seen < y.second.seen; });
        if (oldest != map.end())
            map.erase (oldest);
    }
} // namespace

// Only ASCII letters are lowered; for example, {"Studio","local"} gives "studio\0local\0".
std::string MdnsBrowseTable::hostKey (const MdnsName& name)
{
    std::string key;

    for (const auto& label : name)
    {
        for (auto c : label)
            key += (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c;
        key += '\0'; // labels may hold dots, so a dot cannot separate them
    }

    return key;
}

void MdnsBrowseTable::handleDatagram (const uint8_t* data, size_t size, const MdnsInterface& arrival,
                                      uint32_t source, uint16_t sourcePort, Clock::time_point now,
                                      const Events& events)
{
    MdnsHeader header;

    if (sourcePort != mdns::port || ! arrival.isOnLink (source) || ! mdnsReadHeader (data, size, header)
        || ! header.isResponse())
        return;

    // Questions are skipped, and every other record is read; returning true keeps the walk going.
    mdnsReadMessage (data, size, [&] (const MdnsHeader&, const MdnsEntry& entry)
                     {
        if (entry.section != MdnsSection::question)
            handleRecord (data, size, entry, now, events);
        return true; });

    // Publishing waits until the whole message is read, so a PTR, SRV and A in one response
    // resolve together.
    publishResolved (now, events);
}

void MdnsBrowseTable::handleRecord (const uint8_t* data, size_t size, const MdnsEntry& entry, Clock::time_point now,
                                    const Events& events)
{
    size_t at = entry.nameOffset;
    MdnsName owner;

    if (! mdnsReadName (data, size, at, owner))
        return;

    if (entry.type == mdns::typePtr)
    {
        at = entry.dataOffset;
        MdnsName target;

        // The name must end exactly at the record's data end, or the record is treated as
        // malformed and ignored.
        if (! mdnsNameEqualIgnoreCase (owner, serviceType) || ! mdnsReadName (data, size, at, target)
            || at != entry.dataOffset + entry.dataLength || ! mdnsIsDirectChildOf (target, serviceType))
            return;

        const auto& label = target.front();

        if (entry.ttl == 0)
        {
            pending.erase (label);

            if (senders.erase (label) > 0)
                events.lost (mdnsCleanNetworkText (label));
            return;
        }

        // A new label starts with port 0 (no SRV yet) and seen set to now; a label already pending
        // is not refreshed, and new ones are dropped once maxPending is reached.
        if (pending.count (label) == 0 && pending.size() < maxPending)
            pending[label] = { {}, 0, now, {} };
        return;
    }

    if (entry.type == mdns::typeSrv)
    {
        // Seven bytes are priority, weight and port, plus at least one byte of name; the port is
        // big-endian at bytes 4 and 5.
        if (entry.dataLength < 7 || ! mdnsIsDirectChildOf (owner, serviceType))
            return;

        // An SRV record for an instance no PTR has added is ignored.
        auto found = pending.find (owner.front());
        const auto port = static_cast<uint16_t> ((data[entry.dataOffset + 4] << 8) | data[entry.dataOffset + 5]);
        at = entry.dataOffset + 6;
        MdnsName target;

        if (found == pending.end() || port == 0 || ! mdnsReadName (data, size, at, target) || target.empty()
            || at != entry.dataOffset + entry.dataLength)
            return;

        found->second.target = target;
        found->second.port = port;
        return;
    }

    if (entry.type == mdns::typeA)
    {
        const auto* address = data + entry.dataOffset;

        if (entry.dataLength != 4 || entry.ttl == 0 || ! isUsableHostAddress (address))
            return;

        const auto key = hostKey (owner);

        // When full, the oldest host is removed before a new key goes in; an existing key is
        // overwritten in place.
        if (hosts.count (key) == 0 && hosts.size() >= maxHosts)
            evictOldest (hosts);

        hosts[key] = { std::to_string (address[0]) + "." + std::to_string (address[1]) + "."
                           + std::to_string (address[2]) + "." + std::to_string (address[3]),
                       now };
    }
}

void MdnsBrowseTable::publishResolved (Clock::time_point now, const Events& events)
{
    for (auto it = pending.begin(); it != pending.end();)
    {
        // Port 0 means no SRV has arrived yet, so there is no host to look up.
        const auto host = it->second.port != 0 ? hosts.find (hostKey (it->second.target)) : hosts.end();
        const auto name = mdnsCleanNetworkText (it->first);

        if (host == hosts.end())
        {
            ++it;
            continue;
        }

        // With an empty cleaned name, or a full table for a new sender, the entry is dropped
        // without an event but still leaves pending.
        if (! name.empty() && (senders.count (it->first) > 0 || senders.size() < maxSenders))
        {
            // found is reported again on every resolve, and confirmed is refreshed each time.
            senders[it->first] = { { name, host->second.address, it->second.port }, now };
            events.found (senders[it->first].sender);
        }

        it = pending.erase (it);
    }
}

void MdnsBrowseTable::expire (Clock::time_point now, const Events& events)
{
    for (auto it = senders.begin(); it != senders.end();)
    {
        // Strictly older than the window; an entry exactly confirmWindow old stays.
        if (now - it->second.confirmed > confirmWindow)
        {
            events.lost (it->second.sender.name);
            it = senders.erase (it);
        }
        else
        {
            ++it;
        }
    }

    for (auto it = pending.begin(); it != pending.end();)
        it = (now - it->second.seen > confirmWindow) ? pending.erase (it) : std::next (it);

    for (auto it = hosts.begin(); it != hosts.end();)
        it = (now - it->second.seen > confirmWindow) ? hosts.erase (it) : std::next (it);
}

std::vector<std::pair<MdnsName, uint16_t>> MdnsBrowseTable::followUpQuestions (Clock::time_point now)
{
    std::vector<std::pair<MdnsName, uint16_t>> questions;

    for (auto& [label, entry] : pending)
    {
        // A zero asked means never asked, so the question goes out at once.
        if (now - entry.asked < std::chrono::seconds (1) && entry.asked != Clock::time_point {})
            continue;

        entry.asked = now;

        if (entry.port == 0)
        {
            auto instance = serviceType;
            instance.insert (instance.begin(), label);
            questions.emplace_back (instance, mdns::typeSrv);
        }
        else if (hosts.count (hostKey (entry.target)) == 0)
        {
            questions.emplace_back (entry.target, mdns::typeA);
        }
    }

    return questions;
}
} // namespace kestrelix
