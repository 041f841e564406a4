#pragma once

#include "HostLookup.h"
#include "UdpSocket.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace kestrelix
{
// Turns a peer's host text and UDP port into an IPv4 endpoint without ever
// blocking its owner's loop: a `HostLookup` for IPv4 datagrams, with an
// optional time limit. The answer stays until the next `start` or `abandon`,
// so an owner that wants each answer once abandons after taking it.
//
// One owner thread per resolver (any thread).
class Ipv4Resolver
{
public:
    enum class State
    {
        idle,     // nothing started, or abandoned
        pending,  // still resolving
        resolved, // `poll` hands out the endpoint
        failed    // bad host text or port, no IPv4 answer, or out of time
    };

    static constexpr uint32_t noTimeLimit = UINT32_MAX;

    Ipv4Resolver() = default;

    Ipv4Resolver (const Ipv4Resolver&) = delete;
    Ipv4Resolver& operator= (const Ipv4Resolver&) = delete;

    // Starts resolving `host` for UDP port `port` (1..65535), abandoning any
    // lookup in flight; a lookup still pending after `limitMs` fails. Host
    // text that is not a host name or IPv4 address, or a port out of range,
    // fails without a lookup. Never blocks.
    void start (const std::string& host, int port, uint32_t limitMs = noTimeLimit);

    // The current state; on `resolved` it sets `peer` (host byte order) and
    // otherwise leaves it alone. Never blocks.
    State poll (Ipv4Endpoint& peer);

    // Drops the lookup in flight and any answer, back to idle. Never blocks.
    void abandon();

private:
    using Clock = std::chrono::steady_clock;

    HostLookup lookup;
    State state = State::idle;
    Ipv4Endpoint answer;
    Clock::time_point startedAt;
    uint32_t limit = noTimeLimit;
};
} // namespace kestrelix
