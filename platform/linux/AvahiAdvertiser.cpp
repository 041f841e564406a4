#include "platform/linux/AvahiAdvertiser.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

namespace kestrelix
{
namespace
{
    constexpr const char* serviceType = "_kestrelix._udp";
    constexpr int maxRenames = 16;
} // namespace

AvahiAdvertiser::~AvahiAdvertiser()
{
    stop();
}

bool AvahiAdvertiser::start (const std::string& instanceLabel, uint16_t port, const std::string& sampleRateText)
{
    stop();
    name = instanceLabel;
    servicePort = port;
    srText = sampleRateText;
    renames = 0;

    poll = avahi_threaded_poll_new();

    if (poll == nullptr)
        return false;

    int error = 0;
    // Without AVAHI_CLIENT_NO_FAIL this fails at once when no daemon answers.
    client = avahi_client_new (
        avahi_threaded_poll_get (poll), static_cast<AvahiClientFlags> (0),
        [] (AvahiClient* c, AvahiClientState s, void* self)
        { clientChanged (c, s, self); },
        this, &error);

    if (client == nullptr)
    {
        stop();
        return false;
    }

    // The poll thread is not running yet, so the group can be built here
    // (unless the first state callback already did).
    if (avahi_client_get_state (client) == AVAHI_CLIENT_S_RUNNING && group == nullptr && ! publish())
    {
        stop();
        return false;
    }

    if (avahi_threaded_poll_start (poll) < 0)
    {
        stop();
        return false;
    }

    return true;
}

void AvahiAdvertiser::stop()
{
    if (poll != nullptr)
        avahi_threaded_poll_stop (poll); // joins the poll thread; no-op when it never started

    if (client != nullptr)
        avahi_client_free (client); // frees the group: the daemon withdraws the service

    client = nullptr;
    group = nullptr;

    if (poll != nullptr)
        avahi_threaded_poll_free (poll);

    poll = nullptr;
}

void AvahiAdvertiser::setSampleRateText (const std::string& text)
{
    if (poll == nullptr)
        return;

    avahi_threaded_poll_lock (poll);
    srText = text;
    const auto sr = "sr=" + srText;

    if (group != nullptr && ! avahi_entry_group_is_empty (group))
        avahi_entry_group_update_service_txt (group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                              static_cast<AvahiPublishFlags> (0), name.c_str(), serviceType,
                                              nullptr, "ver=1", "ch=2", "fmt=f32", sr.c_str(), nullptr);
    avahi_threaded_poll_unlock (poll);
}

bool AvahiAdvertiser::publish()
{
    if (group == nullptr)
        group = avahi_entry_group_new (
            client, [] (AvahiEntryGroup* g, AvahiEntryGroupState s, void* self)
            { groupChanged (g, s, self); },
            this);

    if (group == nullptr)
        return false;

    avahi_entry_group_reset (group);
    const auto sr = "sr=" + srText;
    return avahi_entry_group_add_service (group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                          static_cast<AvahiPublishFlags> (0), name.c_str(), serviceType, nullptr,
                                          nullptr, servicePort, "ver=1", "ch=2", "fmt=f32", sr.c_str(), nullptr)
               == 0
           && avahi_entry_group_commit (group) == 0;
}

void AvahiAdvertiser::clientChanged (AvahiClient* c, int state, void* self)
{
    auto* advertiser = static_cast<AvahiAdvertiser*> (self);

    if (advertiser->client == nullptr) // still inside avahi_client_new
        advertiser->client = c;

    // Running again after the daemon (re)registered the host, or for the
    // first time: publish when nothing is published yet.
    if (state == AVAHI_CLIENT_S_RUNNING
        && (advertiser->group == nullptr || avahi_entry_group_is_empty (advertiser->group)))
    {
        advertiser->publish();
    }
    else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING)
    {
        if (advertiser->group != nullptr)
            avahi_entry_group_reset (advertiser->group);
    }
}

void AvahiAdvertiser::groupChanged (AvahiEntryGroup*, int state, void* self)
{
    auto* advertiser = static_cast<AvahiAdvertiser*> (self);

    if (state != AVAHI_ENTRY_GROUP_COLLISION || advertiser->renames >= maxRenames)
        return;

    // Another service holds the name: take "Name #2" and so on, as DNS-SD does.
    char* alternative = avahi_alternative_service_name (advertiser->name.c_str());

    if (alternative == nullptr)
        return;

    advertiser->name = alternative;
    avahi_free (alternative);
    ++advertiser->renames;
    advertiser->publish();
}
} // namespace kestrelix
