/*
 * Gives a non-blocking IPv4 lookup a port and a time limit. `start` begins a `HostLookup`, and
 * each `poll` advances it until it becomes `resolved` or `failed`. Both of those states persist
 * until the next `start` or `abandon`.
 */
#include "HostResolver.h"

#include <juce_core/juce_core.h>

#include <arpa/inet.h>

namespace kestrelix
{
HostResolver::~HostResolver()
{
    abandon();
}

void HostResolver::start (const std::string& host, int port, uint32_t timeoutMs)
{
    abandon();
    // Preset so that an early return leaves `failed`.
    state = State::failed;

    if (port < 1 || port > 65535 || ! lookup.start (host, AF_INET, SOCK_DGRAM))
        return;

    portNetworkOrder = htons (static_cast<uint16_t> (port));
    state = State::pending;
    startedMs = juce::Time::getMillisecondCounter();
    limitMs = timeoutMs;
}

HostResolver::State HostResolver::poll (sockaddr_in& address)
{
    if (state == State::pending)
    {
        switch (lookup.poll())
        {
            case HostLookup::State::done:
                state = lookup.getFirstIpv4 (result) ? State::resolved : State::failed;
                // The port is set after the lookup, which fills in only the address.
                result.sin_port = portNetworkOrder;
                break;

            case HostLookup::State::pending:
                // Unsigned subtraction keeps the elapsed time right across a wrap of the
                // millisecond counter.
                if (juce::Time::getMillisecondCounter() - startedMs > limitMs)
                {
                    abandon();
                    // Set after `abandon`, which resets the state to idle.
                    state = State::failed;
                }
                break;

            case HostLookup::State::idle:
            case HostLookup::State::failed:
                state = State::failed;
                break;
        }
    }

    // Once resolved, later polls return the same address without a new lookup.
    if (state == State::resolved)
        address = result;

    return state;
}

void HostResolver::abandon()
{
    lookup.abandon();
    state = State::idle;
}
} // namespace kestrelix
