#pragma once

#include "platform/linux/HostLookup.h"

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace kestrelix
{
// Turns a peer's host text into an IPv4 address for UDP without ever
// blocking the caller: a `HostLookup` with a time limit. One session thread
// uses one resolver.
class HostResolver
{
public:
    enum class State
    {
        idle,
        pending,
        resolved,
        failed
    };

    HostResolver() = default;
    ~HostResolver();

    HostResolver (const HostResolver&) = delete;
    HostResolver& operator= (const HostResolver&) = delete;

    // Starts resolving `host` for UDP port `port` (1..65535), giving up after
    // `timeoutMs`. Host text that is not a plain name or IPv4 address fails
    // without a lookup. Never blocks.
    void start (const std::string& host, int port, uint32_t timeoutMs);

    // The current state; on `resolved`, `address` holds the peer. Never blocks.
    State poll (sockaddr_in& address);

    // Drops a pending lookup. Never blocks.
    void abandon();

private:
    HostLookup lookup;
    State state = State::idle;
    sockaddr_in result {};
    uint16_t portNetworkOrder = 0;
    uint32_t startedMs = 0;
    uint32_t limitMs = 0;
};
} // namespace kestrelix
