#pragma once

#include <string>

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiThreadedPoll;

namespace kestrelix
{
// Registers one "_kestrelix._udp" service with the Avahi daemon: TXT updated
// in place on a rate change, a new name picked on a collision. Avahi's
// callbacks run on its poll thread, which stop() ends before anything is
// freed, so none runs after stop or destruction.
class AvahiAdvertiser
{
public:
    AvahiAdvertiser() = default;
    ~AvahiAdvertiser();

    AvahiAdvertiser (const AvahiAdvertiser&) = delete;
    AvahiAdvertiser& operator= (const AvahiAdvertiser&) = delete;

    // False when no Avahi daemon answers or it refuses the service.
    bool start (const std::string& instanceLabel, uint16_t port, const std::string& sampleRateText);
    void setSampleRateText (const std::string& text);
    void stop();

private:
    static void clientChanged (AvahiClient*, int state, void* self);
    static void groupChanged (AvahiEntryGroup*, int state, void* self);
    bool publish(); // on the poll thread, or before it starts

    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    std::string name, srText;
    uint16_t servicePort = 0;
    int renames = 0;
};
} // namespace kestrelix
