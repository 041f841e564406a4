/*
 * Drives a HostLookup that asks only for IPv4 datagram addresses and turns its answer into an
 * Ipv4Endpoint carrying the requested port. start records the port, start time and limit. Each
 * poll moves the state forward at most once and applies the time limit only while the lookup is
 * pending. The lookup is released as soon as it settles, so the answer lives on only in answer.
 */
#include "Ipv4Resolver.h"

#include <arpa/inet.h>

namespace kestrelix
{
void Ipv4Resolver::start (const std::string& host, int port, uint32_t limitMs)
{
    abandon();
    // Set before any check, so every early return leaves the state failed.
    state = State::failed;

    if (port < 1 || port > 65535 || ! lookup.start (host, AF_INET, SOCK_DGRAM))
        return;

    // The address stays zero until poll fills it; the port is kept in host byte order.
    answer = { 0, static_cast<uint16_t> (port) };
    state = State::pending;
    startedAt = Clock::now();
    limit = limitMs;
}

Ipv4Resolver::State Ipv4Resolver::poll (Ipv4Endpoint& peer)
{
    if (state == State::pending)
    {
        switch (lookup.poll())
        {
            case HostLookup::State::done:
            {
                sockaddr_in found {};
                state = lookup.getFirstIpv4 (found) ? State::resolved : State::failed;
                answer.address = ntohl (found.sin_addr.s_addr);
                // The answer is already copied, so the lookup is released at once; later polls
                // report resolved without touching it.
                lookup.abandon();
                break;
            }

            case HostLookup::State::pending:
                // For example, with a limit of 500 and 600 ms gone, the lookup is dropped and the
                // state becomes failed; noTimeLimit never expires.
                if (limit != noTimeLimit && Clock::now() - startedAt > std::chrono::milliseconds (limit))
                {
                    lookup.abandon();
                    state = State::failed;
                }
                break;

            // An idle or failed lookup both mean no answer will come.
            case HostLookup::State::idle:
            case HostLookup::State::failed:
                lookup.abandon();
                state = State::failed;
                break;
        }
    }

    if (state == State::resolved)
        peer = answer;
    return state;
}

void Ipv4Resolver::abandon()
{
    lookup.abandon();
    state = State::idle;
}
} // namespace kestrelix
