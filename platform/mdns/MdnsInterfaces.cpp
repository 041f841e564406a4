/*
 * Lists the IPv4 addresses multicast DNS may use by walking getifaddrs. It keeps entries that are
 * up, can multicast, are not loopback and have a netmask and a resolvable interface index, with
 * addresses converted to host byte order.
 */
#include "platform/mdns/MdnsInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace kestrelix
{
std::vector<MdnsInterface> mdnsEnumerateInterfaces()
{
    constexpr size_t maxInterfaces = 32;
    std::vector<MdnsInterface> found;
    ifaddrs* list = nullptr;

    if (getifaddrs (&list) != 0)
        return found;

    // Stops at 32 items. An interface with several IPv4 addresses gives one item per address.
    for (auto* entry = list; entry != nullptr && found.size() < maxInterfaces; entry = entry->ifa_next)
    {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_netmask == nullptr)
            continue;

        const auto flags = entry->ifa_flags;

        if ((flags & IFF_UP) == 0 || (flags & IFF_LOOPBACK) != 0 || (flags & IFF_MULTICAST) == 0)
            continue;

        MdnsInterface item;
        item.address = ntohl (reinterpret_cast<const sockaddr_in*> (entry->ifa_addr)->sin_addr.s_addr);
        item.netmask = ntohl (reinterpret_cast<const sockaddr_in*> (entry->ifa_netmask)->sin_addr.s_addr);
        item.index = if_nametoindex (entry->ifa_name);

        // Drops the 127 and 169.254 blocks by their top bits, and names if_nametoindex could not
        // resolve, for which it returns 0.
        if ((item.address >> 24) == 127 || (item.address >> 16) == 0xa9fe || item.index == 0)
            continue;

        found.push_back (item);
    }

    // Reached on every path after a successful getifaddrs, including an early stop at the cap.
    freeifaddrs (list);
    return found;
}
} // namespace kestrelix
