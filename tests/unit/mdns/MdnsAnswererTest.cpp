/*
 * Drives MdnsAnswerer directly with hand-built DNS messages and records whatever it sends. Each
 * test configures the instance "Mix v1.2" on host "studio" over two IPv4 interfaces. Datagrams are
 * fed with a chosen interface slot, source address, port and clock time, and the sent bytes are
 * parsed back into sections, types and record data. The cases cover which questions get which
 * records, unicast versus group replies, the once-a-second limit per record and interface, the
 * interface address in A records, dropped off-link queries, announcements with goodbyes, and the
 * 63-byte label limit.
 */
#include "platform/mdns/MdnsAnswerer.h"
#include "MdnsTestMessages.h"

#include <gtest/gtest.h>

using namespace kestrelix;
using namespace kestrelix::test;

namespace
{
constexpr uint32_t wired = 0x0a000001;    // 10.0.0.1/24
constexpr uint32_t wireless = 0xc0a80105; // 192.168.1.5/24
// An address inside the wired /24, so queries from it pass the on-link check for slot 0.
constexpr uint32_t querierOnWired = 0x0a000063;

struct Sent
{
    MdnsOutgoing meta;
    Bytes bytes;
};

struct Fixture
{
    MdnsAnswerer answerer;
    std::vector<Sent> sent;
    // The clock is held at a fixed time and only moved by hand, so rate limits are tested without
    // waiting.
    MdnsAnswerer::Clock::time_point now = MdnsAnswerer::Clock::now();

    Fixture()
    {
        // Slots passed to receive() and reported in interfaceSlot are positions in this list: 0 is
        // wired and 1 is wireless.
        std::vector<MdnsInterface> interfaces { { wired, 0xffffff00, 2 }, { wireless, 0xffffff00, 3 } };
        EXPECT_TRUE (answerer.configure ("Mix v1.2", "studio", 50123, "48000", interfaces));
    }

    // Keeps a copy of each outgoing message's bytes next to its routing data, in the order they
    // were sent.
    MdnsSendFunction sink()
    {
        return [this] (const MdnsOutgoing& m)
        { sent.push_back ({ m, Bytes (m.data, m.data + m.size) }); };
    }

    // The defaults describe an on-link querier on the wired slot, sending from the mDNS port 5353.
    void receive (const Bytes& message, size_t slot = 0, uint32_t source = querierOnWired, uint16_t port = 5353)
    {
        answerer.handleDatagram (message.data(), message.size(), slot, source, port, now, sink());
    }
};

// Builds a message with one question and no records. rrClass and flags let a case set the
// unicast-response bit, QR or an opcode.
Bytes query (std::initializer_list<std::string> name, uint16_t type, uint16_t rrClass = 1, uint16_t id = 0,
             uint16_t flags = 0)
{
    auto b = header (id, flags, 1, 0);
    appendQuestion (b, name, type, rrClass);
    return b;
}

struct Record
{
    MdnsSection section;
    uint16_t type;
    MdnsName name;
    std::string data; // raw record data
};

// The class of a message's first question, 0 when it has none.
uint16_t questionClassOf (const Bytes& message)
{
    // The callback returns true so the reader keeps walking. Only the first question's class is
    // kept, because found stops being 0 after it.
    uint16_t found = 0;
    mdnsReadMessage (message.data(), message.size(), [&found] (const MdnsHeader&, const MdnsEntry& e)
                     {
        if (e.section == MdnsSection::question && found == 0)
            found = e.rrClass;
        return true; });
    return found;
}

std::vector<Record> records (const Bytes& message)
{
    std::vector<Record> out;
    mdnsReadMessage (message.data(), message.size(), [&] (const MdnsHeader&, const MdnsEntry& e)
                     {
        // Each owner name is read against the whole message from its offset. The record data is
        // copied raw from dataOffset for dataLength bytes.
        size_t at = e.nameOffset;
        MdnsName name;
        mdnsReadName (message.data(), message.size(), at, name);
        out.push_back ({ e.section, e.type, name,
                         std::string (message.begin() + static_cast<long> (e.dataOffset),
                                      message.begin() + static_cast<long> (e.dataOffset + e.dataLength)) });
        return true; });
    return out;
}

const std::initializer_list<std::string> serviceType { "_kestrelix", "_udp", "local" };
// The instance name keeps its dot inside a single label.
const std::initializer_list<std::string> instance { "Mix v1.2", "_kestrelix", "_udp", "local" };
} // namespace

TEST (MdnsAnswerer, AnswerTable)
{
    struct Case
    {
        const char* what;
        Bytes question;
        // The first type is the answer; the rest are the additional records, in the order the
        // message lists them.
        std::vector<uint16_t> answerThenAdditional; // types; empty: no answer
    };
    // A PTR question for the service type brings the PTR answer plus SRV, A and TXT as
    // additionals, and names compare without case. The enumeration name gets only a PTR, no AAAA
    // is answered, and a message with QR set or a non-zero opcode gets nothing.
    const std::vector<Case> cases {
        { "PTR for the service type", query (serviceType, mdns::typePtr), { mdns::typePtr, mdns::typeSrv, mdns::typeA, mdns::typeTxt } },
        { "service type in other case", query ({ "_KESTRELIX", "_UDP", "LOCAL" }, mdns::typePtr), { mdns::typePtr, mdns::typeSrv, mdns::typeA, mdns::typeTxt } },
        { "enumeration", query ({ "_services", "_dns-sd", "_udp", "local" }, mdns::typePtr), { mdns::typePtr } },
        { "SRV", query (instance, mdns::typeSrv), { mdns::typeSrv, mdns::typeA } },
        { "ANY for the instance", query (instance, mdns::typeAny), { mdns::typeSrv, mdns::typeA, mdns::typeTxt } },
        { "TXT", query (instance, mdns::typeTxt), { mdns::typeTxt } },
        { "A", query ({ "studio", "local" }, mdns::typeA), { mdns::typeA } },
        { "AAAA", query ({ "studio", "local" }, mdns::typeAaaa), {} },
        { "other service", query ({ "_http", "_tcp", "local" }, mdns::typePtr), {} },
        { "instance split at its dot", query ({ "Mix v1", "2", "_kestrelix", "_udp", "local" }, mdns::typeSrv), {} },
        { "question in a response (QR=1)", query (serviceType, mdns::typePtr, 1, 0, 0x8400), {} },
        { "question with opcode 2", query (serviceType, mdns::typePtr, 1, 0, 0x1000), {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Fixture f;
        f.receive (c.question);

        if (c.answerThenAdditional.empty())
        {
            EXPECT_TRUE (f.sent.empty());
            continue;
        }

        ASSERT_EQ (f.sent.size(), 1u);
        // Every answer in this table comes from port 5353 queries and goes to the group.
        EXPECT_TRUE (f.sent[0].meta.toGroup);
        const auto got = records (f.sent[0].bytes);
        ASSERT_EQ (got.size(), c.answerThenAdditional.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ (got[i].type, c.answerThenAdditional[i]) << i;
    }
}

TEST (MdnsAnswerer, TxtAnswerHoldsAllFourStringsAndInstanceIsOneLabel)
{
    Fixture f;
    f.answerer.setSampleRateText ("44100");
    f.receive (query (instance, mdns::typeTxt));
    ASSERT_EQ (f.sent.size(), 1u);
    const auto got = records (f.sent[0].bytes);
    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0].name, (MdnsName (instance)));
    // TXT data is a run of length-prefixed strings: 5 bytes "ver=1", 4 "ch=2", 7 "fmt=f32" and 8
    // "sr=44100". The last shows that setSampleRateText replaced the configured 48000.
    EXPECT_EQ (got[0].data, std::string ("\x05ver=1\x04"
                                         "ch=2\x07"
                                         "fmt=f32\x08sr=44100"));
}

TEST (MdnsAnswerer, UnicastAndMulticastRouting)
{
    // QU from an ephemeral port: straight back, id echoed, question repeated.
    Fixture f;
    // Class 0x8001 is IN (1) with the top bit set. The reply goes to port 54321 at the sender's
    // address, and its question keeps that class unchanged.
    f.receive (query (serviceType, mdns::typePtr, 0x8001, 0x4242), 0, querierOnWired, 54321);
    ASSERT_EQ (f.sent.size(), 1u);
    EXPECT_FALSE (f.sent[0].meta.toGroup);
    EXPECT_EQ (f.sent[0].meta.address, querierOnWired);
    EXPECT_EQ (f.sent[0].meta.port, 54321);
    MdnsHeader h;
    ASSERT_TRUE (mdnsReadHeader (f.sent[0].bytes.data(), f.sent[0].bytes.size(), h));
    EXPECT_EQ (h.id, 0x4242);
    EXPECT_EQ (h.questions, 1);
    EXPECT_EQ (records (f.sent[0].bytes)[0].section, MdnsSection::question);
    EXPECT_EQ (questionClassOf (f.sent[0].bytes), 0x8001);

    // A plain question from a one-shot resolver's port: also straight back,
    // its class repeated as it came (IN, no unicast-response bit).
    f.sent.clear();
    f.receive (query (serviceType, mdns::typePtr, 1, 0x4343), 0, querierOnWired, 40001);
    ASSERT_EQ (f.sent.size(), 1u);
    EXPECT_FALSE (f.sent[0].meta.toGroup);
    EXPECT_EQ (f.sent[0].meta.port, 40001);
    EXPECT_EQ (questionClassOf (f.sent[0].bytes), 1);

    // A plain query from port 5353 goes to the group, at most once a second per record.
    f.sent.clear();
    f.receive (query (serviceType, mdns::typePtr));
    f.receive (query (serviceType, mdns::typePtr));
    // At 999 ms the PTR record is still inside its one-second window, so only the first of the
    // three queries was answered.
    f.now += std::chrono::milliseconds (999);
    f.receive (query (serviceType, mdns::typePtr));
    EXPECT_EQ (f.sent.size(), 1u);
    f.receive (query (instance, mdns::typeSrv)); // another record is not held back
    EXPECT_EQ (f.sent.size(), 2u);
    // Now 1001 ms have passed since the first answer, so the PTR goes out again.
    f.now += std::chrono::milliseconds (2);
    f.receive (query (serviceType, mdns::typePtr));
    EXPECT_EQ (f.sent.size(), 3u);

    // The other interface has its own clock.
    f.receive (query (serviceType, mdns::typePtr), 1, 0xc0a80109);
    ASSERT_EQ (f.sent.size(), 4u);
    EXPECT_EQ (f.sent.back().meta.interfaceSlot, 1u);
}

TEST (MdnsAnswerer, AnswersCarryTheAddressOfTheReceivingInterface)
{
    Fixture f;
    f.receive (query ({ "studio", "local" }, mdns::typeA), 1, 0xc0a80109);
    ASSERT_EQ (f.sent.size(), 1u);
    EXPECT_EQ (records (f.sent[0].bytes)[0].data, std::string ("\xc0\xa8\x01\x05"));
}

TEST (MdnsAnswerer, IgnoresOffLinkAndUnknownInterfaces)
{
    Fixture f;
    f.receive (query (serviceType, mdns::typePtr, 0x8001), 0, 0x0b000001, 40000); // another subnet
    f.receive (query (serviceType, mdns::typePtr), 0, 0xc0a80109);                // wireless host on wired
    f.receive (query (serviceType, mdns::typePtr), 7);                            // unknown interface
    f.receive (query (serviceType, mdns::typePtr), 0, 0);                         // no source
    // A source outside the receiving slot's /24, a source of 0 and a slot past the list all get
    // nothing, even with the unicast-response bit set.
    EXPECT_TRUE (f.sent.empty());
}

TEST (MdnsAnswerer, AnnouncementAndGoodbyePerInterface)
{
    Fixture f;
    // Each call sends one message per interface, so four in all: two announcements, then two
    // goodbyes, with slots alternating 0, 1.
    f.answerer.announce (false, f.now, f.sink());
    f.answerer.announce (true, f.now, f.sink());
    ASSERT_EQ (f.sent.size(), 4u);

    for (size_t i = 0; i < 4; ++i)
    {
        const bool goodbye = i >= 2;
        EXPECT_EQ (f.sent[i].meta.interfaceSlot, i % 2);
        std::vector<uint16_t> types;
        mdnsReadMessage (f.sent[i].bytes.data(), f.sent[i].bytes.size(), [&] (const MdnsHeader&, const MdnsEntry& e)
                         {
            types.push_back (e.type);
            // Announcements carry TTL 60 and goodbyes TTL 0. The PTR keeps class 1 while SRV, A
            // and TXT set the top bit; goodbyes leave it clear on every record.
            EXPECT_EQ (e.ttl, goodbye ? 0u : 60u);
            EXPECT_EQ (e.rrClass, (goodbye || e.type == mdns::typePtr) ? 1 : 0x8001);
            return true; });
        EXPECT_EQ (types, (std::vector<uint16_t> { mdns::typePtr, mdns::typeSrv, mdns::typeA, mdns::typeTxt }));
    }
}

TEST (MdnsAnswerer, RefusesNamesThatAreNotDnsLabels)
{
    MdnsAnswerer answerer;
    std::vector<MdnsInterface> one { { wired, 0xffffff00, 2 } };
    EXPECT_FALSE (answerer.configure ("", "studio", 1, "48000", one));
    // An instance name must fit one DNS label: 1 to 63 bytes.
    EXPECT_FALSE (answerer.configure (std::string (64, 'x'), "studio", 1, "48000", one));
    EXPECT_TRUE (answerer.configure (std::string (63, 'x'), "studio", 1, "48000", one));
}
