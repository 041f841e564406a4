#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrelix
{
// Resolves the relay's host name to an IPv4 address without ever blocking
// the network loop: the lookup runs in the C library's own resolver threads
// (getaddrinfo_a) and the loop polls for the answer. A lookup still running
// when the resolver goes away is cancelled, or, if the C library can no
// longer cancel it, its small request block is deliberately left to it.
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
    ~RelayResolver();

    RelayResolver (const RelayResolver&) = delete;
    RelayResolver& operator= (const RelayResolver&) = delete;

    // Starts resolving `host`, abandoning any lookup in flight. A dotted quad
    // resolves at once, without a lookup.
    void start (const std::string& host);

    // Never blocks.
    Status poll (uint32_t& address);

    // Abandons the lookup in flight, if any.
    void cancel();

private:
    struct Lookup;
    void abandon (Lookup* lookup);
    void collectAbandoned();

    Lookup* inFlight = nullptr;
    std::vector<Lookup*> abandoned;
    bool haveImmediate = false;
    uint32_t immediate = 0;
};
} // namespace kestrelix
