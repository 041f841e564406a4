#pragma once

#include "platform/linux/HostLookup.h"

#include <cstdint>
#include <string>

namespace kestrelix
{
// Resolves the relay's host name to an IPv4 address without ever blocking
// the network loop: a `HostLookup` that reports each answer once.
//
// Network thread only.
class RelayResolver
{
public:
    enum class Status
    {
        idle,     // no lookup in flight
        pending,  // still resolving
        resolved, // `address` holds the answer (reported once)
        failed    // the name did not resolve (reported once)
    };

    RelayResolver() = default;

    RelayResolver (const RelayResolver&) = delete;
    RelayResolver& operator= (const RelayResolver&) = delete;

    // Starts resolving `host`, abandoning any lookup in flight. A dotted quad
    // resolves at once, without a lookup.
    void start (const std::string& host);

    // `address` is in host byte order. Never blocks.
    Status poll (uint32_t& address);

    // Abandons the lookup in flight, if any. Never blocks.
    void cancel();

private:
    HostLookup lookup;
};
} // namespace kestrelix
