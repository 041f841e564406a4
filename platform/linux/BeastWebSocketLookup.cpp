#include "BeastWebSocketLookup.h"

#include <cstring>

namespace kestrelix
{
// glibc's helper thread reads the request and the strings it points at until
// the lookup ends, so they live together on the heap.
struct BeastWebSocketLookup::Request
{
    gaicb control {};
    addrinfo hints {};
    std::string name;
    bool answeredInPlace = false;
    int answer = EAI_INPROGRESS;

    int error() { return answeredInPlace ? answer : gai_error (&control); }
};

BeastWebSocketLookup::~BeastWebSocketLookup()
{
    abandon();
}

bool BeastWebSocketLookup::start (const std::string& host)
{
    abandon();

    auto* next = new Request();
    next->name = host;
    next->hints.ai_family = AF_UNSPEC;
    next->hints.ai_socktype = SOCK_STREAM;
    next->hints.ai_flags = AI_ADDRCONFIG;
    next->control.ar_name = next->name.c_str();
    next->control.ar_request = &next->hints;

#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer cannot follow the helper thread that glibc starts for
    // getaddrinfo_a and crashes in it, so its builds (tests only, whose names
    // answer from /etc/hosts) look up in place.
    next->answer = getaddrinfo (next->control.ar_name, nullptr, &next->hints, &next->control.ar_result);
    next->answeredInPlace = true;
#else
    gaicb* list[] = { &next->control };
    if (getaddrinfo_a (GAI_NOWAIT, list, 1, nullptr) != 0)
    {
        delete next;
        return false;
    }
#endif

    request = next;
    return true;
}

BeastWebSocketLookup::State BeastWebSocketLookup::poll (std::vector<sockaddr_storage>& addresses)
{
    if (request == nullptr)
        return State::idle;

    const int error = request->error();
    if (error == EAI_INPROGRESS)
        return State::pending;

    addresses.clear();

    if (error == 0)
    {
        for (auto* info = request->control.ar_result; info != nullptr; info = info->ai_next)
        {
            const bool usable = (info->ai_family == AF_INET || info->ai_family == AF_INET6)
                             && info->ai_addr != nullptr
                             && info->ai_addrlen > 0
                             && info->ai_addrlen <= sizeof (sockaddr_storage);
            if (! usable)
                continue;

            sockaddr_storage address {};
            std::memcpy (&address, info->ai_addr, info->ai_addrlen);
            addresses.push_back (address);
        }

        freeaddrinfo (request->control.ar_result);
    }

    delete request;
    request = nullptr;
    return addresses.empty() ? State::failed : State::done;
}

void BeastWebSocketLookup::abandon()
{
    if (request == nullptr)
        return;

    const int cancelled = request->answeredInPlace ? EAI_ALLDONE : gai_cancel (&request->control);

    if (cancelled == EAI_CANCELED)
    {
        delete request;
    }
    else if (cancelled == EAI_ALLDONE)
    {
        if (request->error() == 0)
            freeaddrinfo (request->control.ar_result);
        delete request;
    }
    // EAI_NOTCANCELED: glibc's helper thread still works on the request and
    // nothing reports when it is done, so its few hundred bytes are left to it
    // rather than freed under its feet.

    request = nullptr;
}
} // namespace kestrelix
