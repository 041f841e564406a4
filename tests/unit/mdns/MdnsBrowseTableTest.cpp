/*
 * Feeds MdnsBrowseTable hand-built mDNS responses and records its found and lost events. A sender
 * is published only once three things are known: a PTR under the service type names an instance,
 * an SRV gives that instance a host and non-zero port, and an A record gives the host a usable
 * IPv4 address. These may arrive in one message or several. The tests also check what is ignored,
 * how names are cleaned, removal by goodbye or after 15 s of silence, and the caps on pending
 * instances, hosts and senders.
 */
#include "platform/mdns/MdnsBrowseTable.h"
#include "MdnsTestMessages.h"

#include <gtest/gtest.h>

using namespace kestrelix;
using namespace kestrelix::test;

namespace
{
// Every datagram arrives on this interface. responder lies inside its /24, so its answers pass the
// on-link check.
const MdnsInterface arrival { 0x0a000001, 0xffffff00, 2 };
constexpr uint32_t responder = 0x0a000007;

// Writes one PTR record whose owner defaults to the service type and whose target is
// instance.targetType._udp.local, so a case can change either part.
void appendPtr (Bytes& b, const std::string& instance, uint32_t ttl = 120,
                std::initializer_list<std::string> owner = { "_kestrelix", "_udp", "local" },
                const std::string& targetType = "_kestrelix")
{
    appendName (b, owner);
    Bytes target;
    appendName (target, { instance, targetType, "_udp", "local" });
    appendFixed (b, mdns::typePtr, 1, ttl, static_cast<uint16_t> (target.size()));
    b.insert (b.end(), target.begin(), target.end());
}

// SRV data is priority 0 and weight 0, then the port and the target host.local.
void appendSrv (Bytes& b, const std::string& instance, uint16_t port, const std::string& host)
{
    appendName (b, { instance, "_kestrelix", "_udp", "local" });
    Bytes data;
    append16 (data, 0);
    append16 (data, 0);
    append16 (data, port);
    appendName (data, { host, "local" });
    appendFixed (b, mdns::typeSrv, 0x8001, 120, static_cast<uint16_t> (data.size()));
    b.insert (b.end(), data.begin(), data.end());
}

void appendA (Bytes& b, const std::string& host, Bytes address)
{
    appendName (b, { host, "local" });
    appendFixed (b, mdns::typeA, 0x8001, 120, static_cast<uint16_t> (address.size()));
    b.insert (b.end(), address.begin(), address.end());
}

// Builds a response header: id 0, flags defaulting to 0x8400 with QR set, no questions, and
// records as the answer count.
Bytes response (int records, uint16_t flags = 0x8400)
{
    return header (0, flags, 0, static_cast<uint16_t> (records));
}

struct Fixture
{
    MdnsBrowseTable table;
    std::vector<MdnsFoundSender> found;
    std::vector<std::string> lost;
    MdnsBrowseTable::Clock::time_point now = MdnsBrowseTable::Clock::now();
    // Found and lost events are appended in order, so tests can check both what was published and
    // in which order.
    MdnsBrowseTable::Events events { [this] (const MdnsFoundSender& s)
                                     { found.push_back (s); },
                                     [this] (const std::string& n)
                                     { lost.push_back (n); } };

    // By default a datagram comes from the on-link responder on port 5353.
    void receive (const Bytes& b, uint16_t port = 5353, uint32_t source = responder)
    {
        table.handleDatagram (b.data(), b.size(), arrival, source, port, now, events);
    }
};

// One complete answer: PTR, SRV and A in a single message, which is enough to publish a sender.
Bytes fullAnswer (const std::string& instance, uint16_t port, const std::string& host, Bytes address)
{
    auto b = response (3);
    appendPtr (b, instance);
    appendSrv (b, instance, port, host);
    appendA (b, host, std::move (address));
    return b;
}
} // namespace

TEST (MdnsBrowseTable, ResolvesTwoInstancesInOneMessage)
{
    Fixture f;
    auto b = response (6);
    appendPtr (b, "X");
    appendPtr (b, "Y");
    appendSrv (b, "X", 1111, "hx");
    appendSrv (b, "Y", 2222, "hy");
    appendA (b, "hx", { 10, 0, 0, 11 });
    appendA (b, "hy", { 10, 0, 0, 12 });
    // Both instances are published from the one message, in PTR order, each with its own host's
    // address in dotted form.
    f.receive (b);
    ASSERT_EQ (f.found.size(), 2u);
    EXPECT_EQ (f.found[0].name, "X");
    EXPECT_EQ (f.found[0].host, "10.0.0.11");
    EXPECT_EQ (f.found[0].port, 1111);
    EXPECT_EQ (f.found[1].name, "Y");
    EXPECT_EQ (f.found[1].host, "10.0.0.12");
    EXPECT_EQ (f.found[1].port, 2222);
}

TEST (MdnsBrowseTable, AddressInALaterMessagePublishesThen)
{
    Fixture f;
    auto first = response (2);
    appendPtr (first, "Mix v1.2");
    appendSrv (first, "Mix v1.2", 4000, "studio");
    f.receive (first);
    EXPECT_TRUE (f.found.empty());
    // The SRV is known but host "studio" is not yet resolved, so the table has one question to
    // ask: the A record for that host.
    EXPECT_EQ (f.table.followUpQuestions (f.now).size(), 1u); // asks for the A record

    auto second = response (1);
    appendA (second, "STUDIO", { 10, 0, 0, 9 }); // host names compare without case
    f.receive (second);
    ASSERT_EQ (f.found.size(), 1u);
    EXPECT_EQ (f.found[0].name, "Mix v1.2");
    // Publishing clears the pending entry.
    EXPECT_EQ (f.table.pendingCount(), 0u);
}

TEST (MdnsBrowseTable, IgnoresWhatIsNotAUsableAnswer)
{
    struct Case
    {
        const char* what;
        Bytes message;
        uint16_t port;
        uint32_t source;
    };
    auto otherOwner = response (3);
    appendPtr (otherOwner, "X", 120, { "_http", "_tcp", "local" });
    appendSrv (otherOwner, "X", 1, "h");
    appendA (otherOwner, "h", { 10, 0, 0, 2 });

    auto otherTarget = response (3);
    appendPtr (otherTarget, "X", 120, { "_kestrelix", "_udp", "local" }, "_other");
    appendSrv (otherTarget, "X", 1, "h");
    appendA (otherTarget, "h", { 10, 0, 0, 2 });

    auto srvWithoutPtr = response (2);
    appendSrv (srvWithoutPtr, "X", 1, "h");
    appendA (srvWithoutPtr, "h", { 10, 0, 0, 2 });

    const std::vector<Case> cases {
        { "a query (QR=0)", fullAnswer ("X", 1, "h", { 10, 0, 0, 2 }), 0, 0 },
        { "from another port", fullAnswer ("X", 1, "h", { 10, 0, 0, 2 }), 40000, responder },
        { "from off-link", fullAnswer ("X", 1, "h", { 10, 0, 0, 2 }), 5353, 0x0b000001 },
        { "PTR owned by another type", otherOwner, 5353, responder },
        { "PTR target under another type", otherTarget, 5353, responder },
        { "SRV for an instance no PTR named", srvWithoutPtr, 5353, responder },
        { "short A", fullAnswer ("X", 1, "h", { 10, 0, 2 }), 5353, responder },
        { "long A", fullAnswer ("X", 1, "h", { 10, 0, 0, 2, 0 }), 5353, responder },
        { "A of 0.0.0.0", fullAnswer ("X", 1, "h", { 0, 0, 0, 0 }), 5353, responder },
        { "A of loopback", fullAnswer ("X", 1, "h", { 127, 0, 0, 1 }), 5353, responder },
        { "A of a multicast group", fullAnswer ("X", 1, "h", { 224, 0, 0, 251 }), 5353, responder },
        { "SRV port 0", fullAnswer ("X", 0, "h", { 10, 0, 0, 2 }), 5353, responder },
        { "name of control characters only", fullAnswer ("\x01\x02", 1, "h", { 10, 0, 0, 2 }), 5353, responder },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Fixture f;
        auto message = c.message;
        // A port of 0 marks the query case. Header bytes 2 and 3 hold the flags, and clearing them
        // drops QR; that message is then sent from the responder on 5353.
        if (c.port == 0) // make it a query
        {
            message[2] = 0;
            message[3] = 0;
        }
        f.receive (message, c.port == 0 ? 5353 : c.port, c.port == 0 ? responder : c.source);
        EXPECT_TRUE (f.found.empty());
    }
}

TEST (MdnsBrowseTable, NamesAreCleanedBeforeTheyReachTheList)
{
    Fixture f;
    // The control character and the byte that is not valid UTF-8 are removed, leaving "Studio".
    f.receive (fullAnswer ("Stu\x07"
                           "dio\xff",
                           5000, "h", { 10, 0, 0, 2 }));
    ASSERT_EQ (f.found.size(), 1u);
    EXPECT_EQ (f.found[0].name, "Studio");
}

TEST (MdnsBrowseTable, GoodbyeAndSilenceRemoveSenders)
{
    Fixture f;
    f.receive (fullAnswer ("Studio", 5000, "h", { 10, 0, 0, 2 }));
    f.receive (fullAnswer ("Booth", 5001, "h2", { 10, 0, 0, 3 }));
    ASSERT_EQ (f.found.size(), 2u);

    auto goodbye = response (1);
    // A PTR with TTL 0 is a goodbye: Studio is lost at once, without waiting for silence.
    appendPtr (goodbye, "Studio", 0);
    f.receive (goodbye);
    EXPECT_EQ (f.lost, std::vector<std::string> { "Studio" });

    // Booth answers at 10 s, then falls silent: gone once 15 s pass without an answer.
    f.now += std::chrono::seconds (10);
    f.receive (fullAnswer ("Booth", 5001, "h2", { 10, 0, 0, 3 }));
    // At 24 s Booth's last answer is 14 s old, so it stays. At 26 s it is 16 s old and is lost.
    f.now += std::chrono::seconds (14);
    f.table.expire (f.now, f.events);
    EXPECT_EQ (f.lost.size(), 1u);
    f.now += std::chrono::seconds (2);
    f.table.expire (f.now, f.events);
    EXPECT_EQ (f.lost, (std::vector<std::string> { "Studio", "Booth" }));
    EXPECT_EQ (f.table.senderCount(), 0u);
}

TEST (MdnsBrowseTable, TablesAreCapped)
{
    Fixture f;

    // Each message has a PTR with no SRV and an A for a host no SRV names. So every instance stays
    // pending and every host is stored, and both counts stop at their caps.
    for (int i = 0; i < 200; ++i)
    {
        auto b = response (2);
        appendPtr (b, "P" + std::to_string (i));
        appendA (b, "host" + std::to_string (i), { 10, 0, 0, 5 });
        f.receive (b);
    }

    EXPECT_EQ (f.table.pendingCount(), MdnsBrowseTable::maxPending);
    EXPECT_EQ (f.table.hostCount(), MdnsBrowseTable::maxHosts);

    Fixture g;
    // 200 complete answers with distinct names but one shared host: the sender table and the found
    // events both stop at maxSenders.
    for (int i = 0; i < 200; ++i)
        g.receive (fullAnswer ("S" + std::to_string (i), 5000, "h", { 10, 0, 0, 2 }));

    EXPECT_EQ (g.table.senderCount(), MdnsBrowseTable::maxSenders);
    EXPECT_EQ (g.found.size(), MdnsBrowseTable::maxSenders);
}
