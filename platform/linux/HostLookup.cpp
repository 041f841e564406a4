#include "HostLookup.h"

#include "common/net/ServiceHosts.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <mutex>

// ThreadSanitizer does not see the helper threads glibc starts for
// getaddrinfo_a and crashes in its allocator when they run, so its builds
// (tests only, whose names all answer from /etc/hosts) look up in place.
#if defined(__SANITIZE_THREAD__)
#define KESTRELIX_LOOKUP_IN_PLACE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTRELIX_LOOKUP_IN_PLACE 1
#endif
#endif

namespace kestrelix
{
namespace
{
    addrinfo makeHints (int family, int socketType)
    {
        addrinfo hints {};
        hints.ai_family = family;
        hints.ai_socktype = socketType;
        // Either family: only ask for those this machine can reach.
        hints.ai_flags = family == AF_UNSPEC ? AI_ADDRCONFIG : 0;
        return hints;
    }

    bool familyAllows (int wanted, int found)
    {
        return wanted == AF_UNSPEC || wanted == found;
    }
} // namespace

// glibc's helper thread reads the request and the strings it points at, and
// writes the answer into it, until the lookup ends: they live together on
// the heap and are freed only once the lookup is over.
struct HostLookup::Request
{
    gaicb control {};
    addrinfo hints {};
    char name[256] {};

    ~Request()
    {
        if (gai_error (&control) == 0 && control.ar_result != nullptr)
            freeaddrinfo (control.ar_result);
    }
};

struct HostLookup::Abandoned
{
    std::mutex lock;
    std::vector<Request*> requests;
};

HostLookup::Abandoned& HostLookup::abandonedList()
{
    // Never destroyed: glibc's helper threads may outlive static destruction
    // and the unloading of the plug-in that started them.
    static auto* list = new Abandoned();
    return *list;
}

void HostLookup::collectAbandoned()
{
    auto& list = abandonedList();
    const std::lock_guard<std::mutex> hold (list.lock);
    list.requests.erase (std::remove_if (list.requests.begin(), list.requests.end(),
                                         [] (Request* abandoned)
                                         {
                                             if (gai_error (&abandoned->control) == EAI_INPROGRESS)
                                                 return false;
                                             delete abandoned;
                                             return true;
                                         }),
                         list.requests.end());
}

size_t HostLookup::countAbandoned()
{
    collectAbandoned();
    auto& list = abandonedList();
    const std::lock_guard<std::mutex> hold (list.lock);
    return list.requests.size();
}

HostLookup::HostLookup()
{
    addresses.reserve (maxAddresses);
}

HostLookup::~HostLookup()
{
    abandon();
}

bool HostLookup::start (const std::string& host, int family, int socketType)
{
    abandon();
    collectAbandoned();
    state = State::failed;

    // The C library reads the text up to its first NUL: text with one inside
    // would be answered for something other than what was asked.
    if ((family != AF_INET && family != AF_INET6 && family != AF_UNSPEC) || host.find ('\0') != std::string::npos)
        return false;

    in_addr v4 {};
    in6_addr v6 {};
    if (inet_pton (AF_INET, host.c_str(), &v4) == 1 || inet_pton (AF_INET6, host.c_str(), &v6) == 1)
        return answerLiteral (host, family);

    if (host.find (':') != std::string::npos || ! isValidHostText (host))
        return false;

    const auto hints = makeHints (family, socketType);

#if defined(KESTRELIX_LOOKUP_IN_PLACE)
    addrinfo* answer = nullptr;
    if (getaddrinfo (host.c_str(), nullptr, &hints, &answer) == 0)
    {
        takeAnswer (answer);
        freeaddrinfo (answer);
    }
    return true;
#else
    auto* next = new Request();
    std::memcpy (next->name, host.c_str(), host.size() + 1);
    next->hints = hints;
    next->control.ar_name = next->name;
    next->control.ar_request = &next->hints;

    gaicb* list[] = { &next->control };
    if (getaddrinfo_a (GAI_NOWAIT, list, 1, nullptr) != 0)
    {
        delete next;
        return false;
    }

    request = next;
    state = State::pending;
    return true;
#endif
}

HostLookup::State HostLookup::poll()
{
    if (state != State::pending || request == nullptr)
        return state;

    const int error = gai_error (&request->control);
    if (error == EAI_INPROGRESS)
        return state;

    state = State::failed;
    if (error == 0)
        takeAnswer (request->control.ar_result);

    delete request;
    request = nullptr;
    return state;
}

bool HostLookup::getFirstIpv4 (sockaddr_in& address) const
{
    for (const auto& found : addresses)
    {
        if (found.ss_family == AF_INET)
        {
            std::memcpy (&address, &found, sizeof (address));
            return true;
        }
    }
    return false;
}

void HostLookup::abandon()
{
    if (request != nullptr)
    {
        if (gai_cancel (&request->control) == EAI_NOTCANCELED)
        {
            // Still running in glibc's helper thread, which reports nothing
            // when it ends: the list frees it once its answer is in.
            auto& list = abandonedList();
            const std::lock_guard<std::mutex> hold (list.lock);
            list.requests.push_back (request);
        }
        else
        {
            delete request;
        }
        request = nullptr;
    }

    addresses.clear();
    state = State::idle;
}

bool HostLookup::answerLiteral (const std::string& host, int family)
{
    sockaddr_storage address {};

    if (familyAllows (family, AF_INET))
    {
        sockaddr_in v4 {};
        v4.sin_family = AF_INET;
        if (inet_pton (AF_INET, host.c_str(), &v4.sin_addr) == 1)
            std::memcpy (&address, &v4, sizeof (v4));
    }

    if (address.ss_family == AF_UNSPEC && familyAllows (family, AF_INET6))
    {
        sockaddr_in6 v6 {};
        v6.sin6_family = AF_INET6;
        if (inet_pton (AF_INET6, host.c_str(), &v6.sin6_addr) == 1)
            std::memcpy (&address, &v6, sizeof (v6));
    }

    // A literal of a family the caller did not ask for is not looked up.
    if (address.ss_family == AF_UNSPEC)
        return false;

    addresses.push_back (address);
    state = State::done;
    return true;
}

void HostLookup::takeAnswer (const addrinfo* answer)
{
    addresses.clear();

    for (auto* info = answer; info != nullptr && addresses.size() < maxAddresses; info = info->ai_next)
    {
        size_t needed = 0;
        if (info->ai_family == AF_INET)
            needed = sizeof (sockaddr_in);
        else if (info->ai_family == AF_INET6)
            needed = sizeof (sockaddr_in6);

        if (needed == 0 || info->ai_addr == nullptr || info->ai_addrlen < needed || info->ai_addr->sa_family != info->ai_family)
            continue;

        sockaddr_storage address {};
        std::memcpy (&address, info->ai_addr, needed);
        addresses.push_back (address);
    }

    state = addresses.empty() ? State::failed : State::done;
}
} // namespace kestrelix
