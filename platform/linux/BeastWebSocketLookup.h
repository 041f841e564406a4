#pragma once

#include <netdb.h>

#include <string>
#include <vector>

namespace kestrelix
{
// A host-name lookup that never blocks its caller, polled by the relay
// connection's I/O thread. Asio's own resolver runs getaddrinfo on a thread
// that is joined when the connection is torn down, so a hung DNS server would
// hold `close` for the resolver's whole time-out; this one can be abandoned.
class BeastWebSocketLookup
{
public:
    enum class State
    {
        idle,
        pending,
        done,
        failed
    };

    BeastWebSocketLookup() = default;
    ~BeastWebSocketLookup();

    BeastWebSocketLookup (const BeastWebSocketLookup&) = delete;
    BeastWebSocketLookup& operator= (const BeastWebSocketLookup&) = delete;

    // Starts looking up TCP addresses of `host` (a name, not a literal).
    // False when no lookup could be started. Never blocks.
    bool start (const std::string& host);

    // Done: `addresses` holds the results (IPv4 and IPv6, in resolver order).
    // Never blocks.
    State poll (std::vector<sockaddr_storage>& addresses);

    // Drops a pending lookup. Never blocks.
    void abandon();

private:
    struct Request;
    Request* request = nullptr;
};
} // namespace kestrelix
