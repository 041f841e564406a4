#include "HostResolver.h"

#include "common/net/ServiceHosts.h"

#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

namespace kestrelix
{
// The request and the strings it points at must stay valid until glibc's
// helper thread is done with them, so they live together on the heap.
struct HostResolver::Lookup
{
    gaicb request {};
    addrinfo hints {};
    char name[256] {};
};

HostResolver::~HostResolver()
{
    abandon();
}

void HostResolver::start (const std::string& host, int port, uint32_t timeoutMs)
{
    abandon();
    state = State::failed;

    if (port < 1 || port > 65535 || host.find (':') != std::string::npos || ! isValidHostText (host))
        return;

    portNetworkOrder = htons (static_cast<uint16_t> (port));
    result = {};
    result.sin_family = AF_INET;
    result.sin_port = portNetworkOrder;

    if (inet_pton (AF_INET, host.c_str(), &result.sin_addr) == 1)
    {
        state = State::resolved;
        return;
    }

    auto* next = new Lookup();
    std::memcpy (next->name, host.c_str(), host.size() + 1);
    next->hints.ai_family = AF_INET;
    next->hints.ai_socktype = SOCK_DGRAM;
    next->request.ar_name = next->name;
    next->request.ar_request = &next->hints;

    gaicb* list[] = { &next->request };
    if (getaddrinfo_a (GAI_NOWAIT, list, 1, nullptr) != 0)
    {
        delete next;
        return;
    }

    lookup = next;
    state = State::pending;
    startedMs = juce::Time::getMillisecondCounter();
    limitMs = timeoutMs;
}

HostResolver::State HostResolver::poll (sockaddr_in& address)
{
    if (state == State::pending)
    {
        const int error = gai_error (&lookup->request);

        if (error == 0)
        {
            state = State::failed;
            for (auto* info = lookup->request.ar_result; info != nullptr; info = info->ai_next)
            {
                if (info->ai_family == AF_INET && info->ai_addrlen >= sizeof (sockaddr_in))
                {
                    std::memcpy (&result, info->ai_addr, sizeof (sockaddr_in));
                    result.sin_port = portNetworkOrder;
                    state = State::resolved;
                    break;
                }
            }
            freeaddrinfo (lookup->request.ar_result);
            delete lookup;
            lookup = nullptr;
        }
        else if (error != EAI_INPROGRESS)
        {
            delete lookup;
            lookup = nullptr;
            state = State::failed;
        }
        else if (juce::Time::getMillisecondCounter() - startedMs > limitMs)
        {
            abandon();
            state = State::failed;
        }
    }

    if (state == State::resolved)
        address = result;

    return state;
}

void HostResolver::abandon()
{
    if (lookup == nullptr)
        return;

    const int cancelled = gai_cancel (&lookup->request);

    if (cancelled == EAI_CANCELED)
    {
        delete lookup;
    }
    else if (cancelled == EAI_ALLDONE)
    {
        if (gai_error (&lookup->request) == 0)
            freeaddrinfo (lookup->request.ar_result);
        delete lookup;
    }
    // EAI_NOTCANCELED: glibc's helper thread still uses the request, and
    // nothing tells us when it is done, so the few hundred bytes are left to
    // it rather than freed under its feet.

    lookup = nullptr;
    state = State::idle;
}
} // namespace kestrelix
