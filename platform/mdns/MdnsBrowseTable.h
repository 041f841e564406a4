#pragma once

#include "platform/mdns/MdnsInterfaces.h"
#include "platform/mdns/MdnsMessage.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kestrelix
{
// One resolved Sender: its instance label (cleaned for display), IPv4
// address as dotted text and UDP port.
struct MdnsFoundSender
{
    std::string name;
    std::string host;
    uint16_t port = 0;
};

// The socket-free heart of the browser: reads answers (PTR, SRV, A), keeps
// the instances being resolved and the host addresses learnt, and reports
// Senders found and lost. Every table is capped, and a Sender not confirmed
// for three query rounds is reported lost (goodbyes sent to the group never
// reach the browser's ephemeral-port sockets). Worker thread only.
class MdnsBrowseTable
{
public:
    using Clock = std::chrono::steady_clock;

    struct Events
    {
        std::function<void (const MdnsFoundSender&)> found;
        std::function<void (const std::string& name)> lost;
    };

    static constexpr size_t maxPending = 32, maxHosts = 32, maxSenders = 64;
    static constexpr auto confirmWindow = std::chrono::seconds (15);

    // One received datagram. Only responses (QR=1) from port 5353 of an
    // on-link source are read.
    void handleDatagram (const uint8_t* data, size_t size, const MdnsInterface& arrival, uint32_t source,
                         uint16_t sourcePort, Clock::time_point now, const Events& events);

    // Reports Senders not confirmed within the window as lost and forgets
    // stale pending instances and hosts.
    void expire (Clock::time_point now, const Events& events);

    // Questions that would complete pending instances: SRV for an instance
    // without a port, A for a target without an address. At most one per
    // instance per second.
    std::vector<std::pair<MdnsName, uint16_t>> followUpQuestions (Clock::time_point now);

    size_t pendingCount() const noexcept { return pending.size(); }
    size_t hostCount() const noexcept { return hosts.size(); }
    size_t senderCount() const noexcept { return senders.size(); }

private:
    struct Pending
    {
        MdnsName target;
        uint16_t port = 0;
        Clock::time_point seen, asked;
    };

    struct Host
    {
        std::string address;
        Clock::time_point seen;
    };

    struct Published
    {
        MdnsFoundSender sender;
        Clock::time_point confirmed;
    };

    void handleRecord (const uint8_t* data, size_t size, const MdnsEntry& entry, Clock::time_point now,
                       const Events& events);
    void publishResolved (Clock::time_point now, const Events& events);
    static std::string hostKey (const MdnsName& name);

    MdnsName serviceType { "_kestrelix", "_udp", "local" };
    std::map<std::string, Pending> pending;   // by raw instance label
    std::map<std::string, Host> hosts;        // by lower-cased host name
    std::map<std::string, Published> senders; // by raw instance label
};
} // namespace kestrelix
