#pragma once

#include "platform/mdns/MdnsBrowseTable.h"

#include <chrono>
#include <map>
#include <string>

struct AvahiClient;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;
struct AvahiThreadedPoll;
struct AvahiTimeout;

namespace kestrelix
{
// Browses "_kestrelix._udp" through the Avahi daemon and resolves each
// instance straight to an IPv4 address (no host-name lookups in callbacks).
// One resolve per name at a time, each given up after 5 s; at most 64 names
// are followed. Events run on Avahi's poll thread and never after stop.
class AvahiBrowser
{
public:
    explicit AvahiBrowser (MdnsBrowseTable::Events events);
    ~AvahiBrowser();

    AvahiBrowser (const AvahiBrowser&) = delete;
    AvahiBrowser& operator= (const AvahiBrowser&) = delete;

    // False when no Avahi daemon answers or browsing is refused.
    bool start();
    void stop();

    static constexpr size_t maxNames = 64;
    static constexpr auto resolveTimeout = std::chrono::seconds (5);

private:
    struct Followed
    {
        int instances = 0; // (interface, protocol) pairs the daemon reports it on
        AvahiServiceResolver* resolver = nullptr;
        std::chrono::steady_clock::time_point resolveStarted;
        bool listed = false;
        int interface = -1, protocol = -1; // where the daemon last reported it
    };

    static void browsed (AvahiServiceBrowser*, int interface, int protocol, int event, const char* name,
                         const char* type, const char* domain, int flags, void* self);
    static void resolved (AvahiServiceResolver*, int interface, int protocol, int event, const char* name,
                          const char* type, const char* domain, const char* host, const void* address,
                          uint16_t port, void* txt, int flags, void* self);
    static void tick (AvahiTimeout*, void* self);
    void startResolve (const std::string& name, Followed& entry);

    MdnsBrowseTable::Events events;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    AvahiTimeout* timer = nullptr;
    std::map<std::string, Followed> followed;
};
} // namespace kestrelix
