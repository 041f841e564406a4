#include "RelayResolver.h"

#include "common/net/UdpSocket.h"

#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace kestrelix
{
struct RelayResolver::Lookup
{
    explicit Lookup (const std::string& name) : host (name)
    {
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        request.ar_name = host.c_str();
        request.ar_request = &hints;
        list[0] = &request;
    }

    ~Lookup()
    {
        if (request.ar_result != nullptr)
            ::freeaddrinfo (request.ar_result);
    }

    std::string host;
    addrinfo hints {};
    gaicb request {};
    gaicb* list[1] {};
};

namespace
{
    bool firstIpv4 (const addrinfo* found, uint32_t& address)
    {
        for (auto* entry = found; entry != nullptr; entry = entry->ai_next)
        {
            if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof (sockaddr_in))
            {
                sockaddr_in peer {};
                std::memcpy (&peer, entry->ai_addr, sizeof (peer));
                address = ntohl (peer.sin_addr.s_addr);
                return true;
            }
        }
        return false;
    }
} // namespace

RelayResolver::~RelayResolver()
{
    cancel();
    collectAbandoned();
    // Lookups the C library could not cancel still write into their blocks;
    // those few bytes are left to it rather than freed under its feet.
    abandoned.clear();
}

void RelayResolver::start (const std::string& host)
{
    cancel();
    haveImmediate = false;

    uint32_t parsed = 0;
    if (Ipv4Endpoint::parseAddress (host, parsed))
    {
        haveImmediate = true;
        immediate = parsed;
        return;
    }
    if (host.empty())
        return;

#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer cannot follow the threads the C library starts for
    // getaddrinfo_a (they crash inside its allocator), so sanitizer builds
    // resolve in place; their tests only use names from /etc/hosts.
    uint32_t address = 0;
    if (resolveIpv4 (host, address))
    {
        haveImmediate = true;
        immediate = address;
    }
    return;
#endif

    auto lookup = std::make_unique<Lookup> (host);
    if (::getaddrinfo_a (GAI_NOWAIT, lookup->list, 1, nullptr) != 0)
        return;
    inFlight = lookup.release();
}

RelayResolver::Status RelayResolver::poll (uint32_t& address)
{
    collectAbandoned();

    if (haveImmediate)
    {
        haveImmediate = false;
        address = immediate;
        return Status::resolved;
    }
    if (inFlight == nullptr)
        return Status::idle;

    const auto state = ::gai_error (&inFlight->request);
    if (state == EAI_INPROGRESS)
        return Status::pending;

    const bool ok = state == 0 && firstIpv4 (inFlight->request.ar_result, address);
    delete inFlight;
    inFlight = nullptr;
    return ok ? Status::resolved : Status::failed;
}

void RelayResolver::cancel()
{
    haveImmediate = false;
    if (inFlight != nullptr)
    {
        abandon (inFlight);
        inFlight = nullptr;
    }
}

void RelayResolver::abandon (Lookup* lookup)
{
    const auto result = ::gai_cancel (&lookup->request);
    if (result == EAI_CANCELED || result == EAI_ALLDONE)
        delete lookup;
    else
        abandoned.push_back (lookup);
}

void RelayResolver::collectAbandoned()
{
    abandoned.erase (std::remove_if (abandoned.begin(), abandoned.end(),
                                     [] (Lookup* lookup)
                                     {
                                         if (::gai_error (&lookup->request) == EAI_INPROGRESS)
                                             return false;
                                         delete lookup;
                                         return true;
                                     }),
                     abandoned.end());
}
} // namespace kestrelix
