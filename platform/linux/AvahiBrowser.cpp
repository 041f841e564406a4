/*
 * Browses "_kestrelix._udp" through Avahi's threaded poll and reports each service name once it
 * resolves to an IPv4 address and port, then reports it lost when the daemon withdraws its last
 * instance. start builds the poll, client, browser and a one-second timer before the poll thread
 * runs, and stop halts that thread before freeing anything. browsed counts instances per name in
 * `followed`, resolved marks a name listed, and tick restarts any resolve older than
 * resolveTimeout. After start these callbacks are the only code that touches `followed`, and they
 * all run on the poll thread.
 */
#include "platform/linux/AvahiBrowser.h"
#include "platform/mdns/MdnsText.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

namespace kestrelix
{
namespace
{
    constexpr const char* serviceType = "_kestrelix._udp";

    // Sets the timer to fire 1000 ms from now; tick calls it again at its end, so the timer
    // repeats every second.
    void armTimer (const AvahiPoll* api, AvahiTimeout* timer)
    {
        timeval when {};
        avahi_elapse_time (&when, 1000, 0);
        api->timeout_update (timer, &when);
    }
} // namespace

AvahiBrowser::AvahiBrowser (MdnsBrowseTable::Events e) : events (std::move (e)) {}

AvahiBrowser::~AvahiBrowser()
{
    stop();
}

bool AvahiBrowser::start()
{
    // Releases any earlier poll, client and map first, so start can be called again.
    stop();
    poll = avahi_threaded_poll_new();

    if (poll == nullptr)
        return false;

    int error = 0;
    // Without the no-fail client flag, a missing daemon makes this return null, which leads to the
    // false return below.
    client = avahi_client_new (avahi_threaded_poll_get (poll), static_cast<AvahiClientFlags> (0), nullptr, this, &error);

    if (client != nullptr)
        browser = avahi_service_browser_new (
            client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, serviceType, nullptr, static_cast<AvahiLookupFlags> (0),
            [] (AvahiServiceBrowser* b, AvahiIfIndex i, AvahiProtocol p, AvahiBrowserEvent e, const char* n,
                const char* t, const char* d, AvahiLookupResultFlags f, void* self)
            {
                // Only adapts Avahi's typed callback to browsed's int parameters; `self` is this
                // object.
                browsed (b, i, p, e, n, t, d, f, self);
            },
            this);

    // Covers a failed client as well, because `browser` stays null when no client was made.
    if (browser == nullptr)
    {
        stop();
        return false;
    }

    const auto* api = avahi_threaded_poll_get (poll);
    // A timer that cannot be created is tolerated: browsing goes on, but stuck resolves are never
    // retried.
    timer = api->timeout_new (api, nullptr, tick, this);

    if (timer != nullptr)
        armTimer (api, timer);

    if (avahi_threaded_poll_start (poll) < 0)
    {
        stop();
        return false;
    }

    return true;
}

void AvahiBrowser::stop()
{
    // Halting the poll thread first means no callback runs while the timer, client and resolvers
    // are freed below.
    if (poll != nullptr)
        avahi_threaded_poll_stop (poll);

    // The timer is freed through the poll's own API, so this must come before
    // avahi_threaded_poll_free.
    if (timer != nullptr)
        avahi_threaded_poll_get (poll)->timeout_free (timer);

    // Freeing the client frees the browser and every resolver with it.
    if (client != nullptr)
        avahi_client_free (client);

    if (poll != nullptr)
        avahi_threaded_poll_free (poll);

    timer = nullptr;
    browser = nullptr;
    client = nullptr;
    poll = nullptr;
    // Drops entries whose resolver pointers were already freed along with the client.
    followed.clear();
}

void AvahiBrowser::browsed (AvahiServiceBrowser*, int interface, int protocol, int event, const char* name,
                            const char*, const char*, int, void* self)
{
    auto* b = static_cast<AvahiBrowser*> (self);

    if (name == nullptr)
        return;

    const std::string key (name);
    auto found = b->followed.find (key);

    // A name reported on two interfaces reaches instances 2. The first REMOVE brings it to 1 and
    // returns. The second REMOVE erases it and reports it lost only if it was listed.
    if (event == AVAHI_BROWSER_NEW)
    {
        if (found == b->followed.end())
        {
            // Once 64 names are followed, new names are ignored, but a NEW for a name already
            // followed still counts.
            if (b->followed.size() >= maxNames)
                return;

            found = b->followed.emplace (key, Followed {}).first;
        }

        ++found->second.instances;
        found->second.interface = interface;
        found->second.protocol = protocol;

        // Starts at most one resolver per name, and none once the name is listed, using the latest
        // interface and protocol.
        if (found->second.resolver == nullptr && ! found->second.listed)
            b->startResolve (key, found->second);
    }
    else if (event == AVAHI_BROWSER_REMOVE && found != b->followed.end())
    {
        if (--found->second.instances > 0)
            return;

        // Frees a resolve still in progress so that its callback can never reach the erased entry.
        if (found->second.resolver != nullptr)
            avahi_service_resolver_free (found->second.resolver);

        if (found->second.listed)
            b->events.lost (mdnsCleanNetworkText (key));

        b->followed.erase (found);
    }
}

void AvahiBrowser::startResolve (const std::string& name, Followed& entry)
{
    entry.resolveStarted = std::chrono::steady_clock::now();
    entry.resolver = avahi_service_resolver_new (
        client, entry.interface, entry.protocol, name.c_str(), serviceType, nullptr, AVAHI_PROTO_INET,
        static_cast<AvahiLookupFlags> (0),
        [] (AvahiServiceResolver* r, AvahiIfIndex i, AvahiProtocol p, AvahiResolverEvent e, const char* n,
            const char* t, const char* d, const char* h, const AvahiAddress* a, uint16_t port, AvahiStringList* txt,
            AvahiLookupResultFlags f, void* self)
        { resolved (r, i, p, e, n, t, d, h, a, port, txt, f, self); },
        this);
}

void AvahiBrowser::resolved (AvahiServiceResolver* resolver, int, int, int event, const char* name, const char*,
                             const char*, const char*, const void* address, uint16_t port, void*, int, void* self)
{
    auto* b = static_cast<AvahiBrowser*> (self);
    const auto found = name != nullptr ? b->followed.find (name) : b->followed.end();

    // Only a result from the entry's current resolver is used.
    if (found == b->followed.end() || found->second.resolver != resolver)
        return;

    found->second.resolver = nullptr;
    const auto* a = static_cast<const AvahiAddress*> (address);

    // Any other outcome leaves `listed` false, so tick starts a new resolve after resolveTimeout.
    if (event == AVAHI_RESOLVER_FOUND && a != nullptr && a->proto == AVAHI_PROTO_INET && port != 0)
    {
        char text[AVAHI_ADDRESS_STR_MAX] {};
        const auto cleaned = mdnsCleanNetworkText (name);

        // A name that cleans to empty text is never reported.
        if (avahi_address_snprint (text, sizeof (text), a) != nullptr && ! cleaned.empty())
        {
            found->second.listed = true;
            b->events.found ({ cleaned, text, port });
        }
    }

    // The entry's pointer was cleared above, so neither tick nor browsed frees this resolver a
    // second time.
    avahi_service_resolver_free (resolver);
}

void AvahiBrowser::tick (AvahiTimeout* timer, void* self)
{
    auto* b = static_cast<AvahiBrowser*> (self);
    const auto now = std::chrono::steady_clock::now();

    for (auto& [name, entry] : b->followed)
    {
        // For a resolve started at t=0, ticks at 1 to 5 s skip it. The tick at 6 s frees it and
        // starts another.
        if (now - entry.resolveStarted <= resolveTimeout)
            continue;

        if (entry.resolver != nullptr)
        {
            avahi_service_resolver_free (entry.resolver);
            entry.resolver = nullptr;
        }

        // Not resolved yet: try again, one resolve at a time.
        if (! entry.listed && entry.instances > 0)
            b->startResolve (name, entry);
    }

    // Re-arms the timer for the next second.
    armTimer (avahi_threaded_poll_get (b->poll), timer);
}
} // namespace kestrelix
