#pragma once

#include "platform/mdns/MdnsInterfaces.h"
#include "platform/mdns/MdnsMessage.h"

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kestrelix
{
// A message ready to go out: to the group on one interface, or to one querier.
struct MdnsOutgoing
{
    bool toGroup = true;
    size_t interfaceSlot = 0;
    uint32_t address = 0; // host order; unicast only
    uint16_t port = 0;    // unicast only
    const uint8_t* data = nullptr;
    size_t size = 0;
};

using MdnsSendFunction = std::function<void (const MdnsOutgoing&)>;

// The socket-free heart of the responder: one DNS-SD instance of
// "_kestrelix._udp.local.", its records per interface, the answers to received
// questions, announcements and goodbyes. Received bytes are only read; every
// message it builds goes into its own send buffer. Not thread-safe: the
// responder calls it under its lock.
class MdnsAnswerer
{
public:
    using Clock = std::chrono::steady_clock;

    // False when the label or host label cannot form valid DNS names.
    bool configure (const std::string& instanceLabel, const std::string& hostLabel, uint16_t port,
                    const std::string& sampleRateText, const std::vector<MdnsInterface>& interfaces);

    void setSampleRateText (const std::string& text) { srText = text; }

    // Announcement (class 0x8001, TTL 60) or goodbye (class 1, TTL 0) of the
    // whole record set to the group on every interface.
    void announce (bool goodbye, Clock::time_point now, const MdnsSendFunction& send);

    // One datagram received on interface `slot` from source:port. Questions
    // are answered only in plain queries (QR=0, opcode 0) from on-link sources.
    void handleDatagram (const uint8_t* data, size_t size, size_t slot, uint32_t source, uint16_t sourcePort,
                         Clock::time_point now, const MdnsSendFunction& send);

    const MdnsName& instanceName() const noexcept { return instance; }

    static constexpr size_t bufferSize = 2048;

private:
    enum RecordKind
    {
        ptrKind,
        srvKind,
        aKind,
        txtKind,
        enumerationKind,
        kindCount
    };

    std::vector<MdnsRecord> recordsFor (size_t slot) const; // PTR, SRV, A, TXT
    void answerQuestion (const uint8_t* data, size_t size, const MdnsHeader& header, const MdnsEntry& question,
                         size_t slot, uint32_t source, uint16_t sourcePort, Clock::time_point now,
                         const MdnsSendFunction& send);

    MdnsName serviceType, instance, host, enumeration;
    uint16_t servicePort = 0;
    std::string srText = "48000";
    std::vector<MdnsInterface> interfaces;
    std::vector<std::array<Clock::time_point, kindCount>> lastMulticast;
    std::array<uint8_t, bufferSize> sendBuffer {};
};
} // namespace kestrelix
