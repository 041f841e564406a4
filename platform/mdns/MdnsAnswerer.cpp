/*
 * Builds and sends the mDNS answers for one DNS-SD service instance. configure sets the names,
 * port and interfaces. recordsFor makes the PTR, SRV, A and TXT set for one interface slot.
 * announce sends that whole set to the group on each interface, and handleDatagram passes each
 * question of a plain query to answerQuestion. lastMulticast spaces out group answers per
 * interface and record kind, and announce refreshes it. Every message is built in sendBuffer, so
 * the data pointer handed to send is good only until the next message is built. configure must run
 * first, because it sizes interfaces and lastMulticast.
 */
#include "platform/mdns/MdnsAnswerer.h"

namespace kestrelix
{
namespace
{
    constexpr uint32_t announceTtl = 60;
    constexpr auto multicastInterval = std::chrono::seconds (1);
} // namespace

bool MdnsAnswerer::configure (const std::string& instanceLabel, const std::string& hostLabel, uint16_t port,
                              const std::string& sampleRateText, const std::vector<MdnsInterface>& usable)
{
    serviceType = mdnsNameFromDotted ("_kestrelix._udp.local.");
    enumeration = mdnsNameFromDotted ("_services._dns-sd._udp.local.");
    instance = serviceType;
    // The label is placed in front of the service type whole, not split on dots, so "My.Studio"
    // stays a single label.
    instance.insert (instance.begin(), instanceLabel); // one label, dots and all
    host = { hostLabel, "local" };
    servicePort = port;
    srText = sampleRateText;
    interfaces = usable;
    // One row of time points per interface, all zero; answerQuestion reads zero as never
    // multicast.
    lastMulticast.assign (interfaces.size(), {});
    // The fields keep their new values even when this returns false.
    return mdnsIsValidName (instance) && mdnsIsValidName (host);
}

std::vector<MdnsRecord> MdnsAnswerer::recordsFor (size_t slot) const
{
    MdnsRecord ptr;
    ptr.name = serviceType;
    ptr.type = mdns::typePtr;
    ptr.target = instance;

    MdnsRecord srv;
    srv.name = instance;
    srv.type = mdns::typeSrv;
    srv.port = servicePort;
    srv.target = host;

    MdnsRecord a;
    a.name = host;
    a.type = mdns::typeA;
    // slot must be below interfaces.size(); announce loops within it and handleDatagram checks it
    // first.
    a.ipv4 = interfaces[slot].addressBytes();

    // One TXT record with all four strings: DNS-SD readers take the first TXT
    // record of a name as the whole description.
    MdnsRecord txt;
    txt.name = instance;
    txt.type = mdns::typeTxt;
    txt.txt = { "ver=1", "ch=2", "fmt=f32", "sr=" + srText };
    // The order is relied on: answerQuestion takes index 0 as PTR, 1 as SRV, 2 as A and 3 as TXT.
    return { ptr, srv, a, txt };
}

void MdnsAnswerer::announce (bool goodbye, Clock::time_point now, const MdnsSendFunction& send)
{
    for (size_t slot = 0; slot < interfaces.size(); ++slot)
    {
        auto records = recordsFor (slot);
        // The PTR is the answer, and SRV, A and TXT follow it as additional records.
        const auto ptr = records.front();
        records.erase (records.begin());
        const auto length = mdnsBuildMulticastAnswer (sendBuffer.data(), sendBuffer.size(), ptr, records,
                                                      goodbye ? mdns::classIn : uint16_t (0x8001),
                                                      goodbye ? 0 : announceTtl);
        // A set too large for sendBuffer is skipped on this interface only; the others are still
        // announced.
        if (length < 0)
            continue;

        // Every kind counts as just multicast here, so group answers on this slot wait a full
        // interval after an announcement.
        lastMulticast[slot].fill (now);
        send ({ true, slot, 0, 0, sendBuffer.data(), static_cast<size_t> (length) });
    }
}

void MdnsAnswerer::handleDatagram (const uint8_t* data, size_t size, size_t slot, uint32_t source,
                                   uint16_t sourcePort, Clock::time_point now, const MdnsSendFunction& send)
{
    if (slot >= interfaces.size() || ! interfaces[slot].isOnLink (source) || sourcePort == 0)
        return;

    MdnsHeader header;

    // Responses and other opcodes carry no questions for us: answering the
    // questions echoed in unicast answers would make two responders answer
    // each other forever.
    if (! mdnsReadHeader (data, size, header) || ! header.isStandardQuery())
        return;

    mdnsReadMessage (data, size, [&] (const MdnsHeader& h, const MdnsEntry& entry)
                     {
        if (entry.section != MdnsSection::question)
            return false; // known answers follow; we do not suppress on them

        answerQuestion (data, size, h, entry, slot, source, sourcePort, now, send);
        return true; });
}

void MdnsAnswerer::answerQuestion (const uint8_t* data, size_t size, const MdnsHeader& header,
                                   const MdnsEntry& question, size_t slot, uint32_t source, uint16_t sourcePort,
                                   Clock::time_point now, const MdnsSendFunction& send)
{
    size_t offset = question.nameOffset;
    MdnsName asked;

    // The name is read again from its offset in the datagram, so a compressed question name is
    // followed.
    if (! mdnsReadName (data, size, offset, asked))
        return;

    const auto type = question.type;
    // An ANY question matches every branch, and the first match wins: for the instance name it
    // gets the SRV answer with A and TXT added, never TXT alone.
    const auto is = [type] (uint16_t wanted)
    { return type == wanted || type == mdns::typeAny; };
    auto records = recordsFor (slot);
    MdnsRecord answer;
    std::vector<MdnsRecord> additional;
    RecordKind kind;

    if (is (mdns::typePtr) && mdnsNameEqualIgnoreCase (asked, serviceType))
    {
        answer = records[0];
        additional = { records[1], records[2], records[3] };
        kind = ptrKind;
    }
    else if (is (mdns::typePtr) && mdnsNameEqualIgnoreCase (asked, enumeration))
    {
        // The enumeration answer is built here, points at the service type, and carries no
        // additional records.
        answer.name = enumeration;
        answer.type = mdns::typePtr;
        answer.target = serviceType;
        kind = enumerationKind;
    }
    else if (is (mdns::typeSrv) && mdnsNameEqualIgnoreCase (asked, instance))
    {
        answer = records[1];
        additional = { records[2] };
        if (type == mdns::typeAny)
            additional.push_back (records[3]);
        kind = srvKind;
    }
    else if (is (mdns::typeTxt) && mdnsNameEqualIgnoreCase (asked, instance))
    {
        answer = records[3];
        kind = txtKind;
    }
    else if (is (mdns::typeA) && mdnsNameEqualIgnoreCase (asked, host))
    {
        answer = records[2];
        kind = aKind;
    }
    else
    {
        // Other names or types get no reply at all, not even a negative one.
        return;
    }

    // A querier on another port is a one-shot resolver that only hears
    // replies sent straight back to it (RFC 6762 section 6.7); so is one that
    // sets the unicast-response bit.
    const bool unicast = (question.rrClass & mdns::unicastResponseBit) != 0 || sourcePort != mdns::port;

    if (unicast)
    {
        // The reply repeats the query's id, type and class, and goes only to the asking address
        // and port.
        const auto length = mdnsBuildUnicastAnswer (sendBuffer.data(), sendBuffer.size(), header.id, type,
                                                    question.rrClass, asked, answer, additional);
        if (length > 0)
            send ({ false, slot, source, sourcePort, sendBuffer.data(), static_cast<size_t> (length) });
        return;
    }

    // For example, if an SRV question is multicast-answered at 10.0 s, another at 10.4 s is
    // dropped; one at 11.0 s is sent, because 1 s is not under the interval.
    auto& last = lastMulticast[slot][static_cast<size_t> (kind)];

    if (last != Clock::time_point {} && now - last < multicastInterval)
        return;

    const auto length = mdnsBuildMulticastAnswer (sendBuffer.data(), sendBuffer.size(), answer, additional,
                                                  mdns::classIn, announceTtl);
    if (length > 0)
    {
        // The time is recorded only when a message was actually built and sent.
        last = now;
        send ({ true, slot, 0, 0, sendBuffer.data(), static_cast<size_t> (length) });
    }
}
} // namespace kestrelix
