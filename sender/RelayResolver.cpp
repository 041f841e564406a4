/*
 * Turns a HostLookup's state into a status for the relay's IPv4 address. A finished or failed
 * lookup is abandoned as soon as it is reported, so each answer is returned once.
 */
#include "RelayResolver.h"

#include <arpa/inet.h>

namespace kestrelix
{
void RelayResolver::start (const std::string& host)
{
    lookup.start (host, AF_INET, SOCK_DGRAM);
}

RelayResolver::Status RelayResolver::poll (uint32_t& address)
{
    switch (lookup.poll())
    {
        case HostLookup::State::idle:
            return Status::idle;

        case HostLookup::State::pending:
            return Status::pending;

        case HostLookup::State::done:
        {
            sockaddr_in found {};
            // Only the first IPv4 result is taken, converted from network to host byte order.
            const bool ok = lookup.getFirstIpv4 (found);
            if (ok)
                address = ntohl (found.sin_addr.s_addr);
            lookup.abandon();
            return ok ? Status::resolved : Status::failed;
        }

        case HostLookup::State::failed:
            break;
    }

    lookup.abandon();
    return Status::failed;
}

void RelayResolver::cancel()
{
    lookup.abandon();
}
} // namespace kestrelix
