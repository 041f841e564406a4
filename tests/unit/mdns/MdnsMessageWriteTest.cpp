/*
 * Checks the mDNS writer: names compressed through a shared MdnsNameTable, single records, and the
 * multicast, unicast and query builders. Each built message is read back through mdnsReadMessage
 * in parse, so the checks on sections, classes and TTLs depend on the reader tested beside it. The
 * size checks give the builders buffers that are too small and expect -1, with no byte written
 * past the capacity.
 */
#include "MdnsTestMessages.h"
#include "platform/mdns/MdnsMessage.h"

#include <gtest/gtest.h>

using namespace kestrelix;
using namespace kestrelix::test;

namespace
{
const MdnsName serviceType { "_kestrelix", "_udp", "local" };

// A PTR record at the service type, naming one instance beneath it.
MdnsRecord ptrRecord (const std::string& instance)
{
    MdnsRecord r;
    r.name = serviceType;
    r.type = mdns::typePtr;
    r.target = { instance, "_kestrelix", "_udp", "local" };
    return r;
}

// The SRV, A and TXT records in this order, which is the order the announcement test expects after
// the PTR.
std::vector<MdnsRecord> additionalRecords (const std::string& instance)
{
    MdnsRecord srv;
    srv.name = { instance, "_kestrelix", "_udp", "local" };
    srv.type = mdns::typeSrv;
    srv.port = 50123;
    srv.target = { "studio-pc", "local" };

    MdnsRecord a;
    a.name = srv.target;
    a.type = mdns::typeA;
    a.ipv4 = { 10, 0, 0, 7 };

    MdnsRecord txt;
    txt.name = srv.name;
    txt.type = mdns::typeTxt;
    txt.txt = { "ver=1", "ch=2", "fmt=f32", "sr=48000" };
    return { srv, a, txt };
}

struct Parsed
{
    MdnsHeader header;
    std::vector<MdnsEntry> entries;
};

// Keeps the header from the last callback and every entry in order; with no entries, the header
// stays default-built.
Parsed parse (const uint8_t* data, int length)
{
    Parsed p;
    mdnsReadMessage (data, static_cast<size_t> (length), [&] (const MdnsHeader& h, const MdnsEntry& e)
                     {
        p.header = h;
        p.entries.push_back (e);
        return true; });
    return p;
}
} // namespace

TEST (MdnsWriteName, RefusesInvalidNames)
{
    struct Case
    {
        const char* what;
        MdnsName name;
    };
    // The third name takes 64 + 64 + 64 + 63 octets plus the closing zero, 256 in all, one more
    // than allowed.
    const std::vector<Case> cases {
        { "empty label", { "a", "", "local" } },
        { "label of 64 bytes", { std::string (64, 'x'), "local" } },
        { "256 octets", { std::string (63, 'a'), std::string (63, 'b'), std::string (63, 'c'), std::string (62, 'd') } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        uint8_t buffer[600] {};
        MdnsNameTable table;
        EXPECT_EQ (mdnsWriteName (buffer, sizeof (buffer), 12, c.name, table), -1);
        // buffer[12] staying zero shows that a refused name writes nothing.
        EXPECT_EQ (buffer[12], 0);
    }

    uint8_t buffer[600] {};
    MdnsNameTable table;
    const MdnsName longest { std::string (63, 'a'), std::string (63, 'b'), std::string (63, 'c'), std::string (61, 'd') };
    // Labels of 63, 63, 63 and 61 take 64 * 3 + 62 + 1 = 255 octets, and the return is the offset
    // just past the name.
    EXPECT_EQ (mdnsWriteName (buffer, sizeof (buffer), 12, longest, table), 12 + 255);
}

TEST (MdnsWriteName, CompressesInstanceUnderServiceTypeAndKeepsDotsInLabels)
{
    uint8_t buffer[256] {};
    MdnsNameTable table;
    const auto afterType = mdnsWriteName (buffer, sizeof (buffer), 12, serviceType, table);
    // "_kestrelix" takes a length byte plus 10, "_udp" takes 5, "local" takes 6, and the closing
    // zero takes 1.
    ASSERT_EQ (afterType, 12 + 11 + 5 + 6 + 1);

    const MdnsName instance { "Mix v1.2", "_kestrelix", "_udp", "local" };
    const auto afterInstance = mdnsWriteName (buffer, sizeof (buffer), static_cast<size_t> (afterType), instance, table);
    // The instance label takes 1 + 8 bytes, then a two-byte pointer 0xc0 12 to the service type
    // already held in the table.
    ASSERT_EQ (afterInstance, afterType + 1 + 8 + 2);
    EXPECT_EQ (buffer[afterType], 8);
    EXPECT_EQ (buffer[afterType + 9], 0xc0);
    EXPECT_EQ (buffer[afterType + 10], 12);

    size_t offset = static_cast<size_t> (afterType);
    MdnsName back;
    ASSERT_TRUE (mdnsReadName (buffer, static_cast<size_t> (afterInstance), offset, back));
    EXPECT_EQ (back, instance);

    // Compression is byte-exact: another spelling is written out.
    const auto upper = mdnsWriteName (buffer, sizeof (buffer), static_cast<size_t> (afterInstance),
                                      { "_KESTRELIX", "_udp", "local" }, table);
    // "_KESTRELIX" does not match byte for byte, so it is written in full as 11 bytes, while
    // "_udp.local" still compresses to a two-byte pointer.
    EXPECT_EQ (upper, afterInstance + 11 + 2);
}

TEST (MdnsWriteRecord, RefusesOverlongTxtStringAndShortBuffers)
{
    uint8_t buffer[2048] {};
    MdnsNameTable table;
    auto txt = additionalRecords ("Studio")[2];
    // "note=" is 5 bytes plus 251, giving 256, one more than a single length byte can state.
    txt.txt.push_back ("note=" + std::string (251, 'n')); // 256 bytes
    EXPECT_EQ (mdnsWriteRecord (buffer, sizeof (buffer), 12, txt, 1, 60, table), -1);

    txt.txt.back().resize (255);
    EXPECT_GT (mdnsWriteRecord (buffer, sizeof (buffer), 12, txt, 1, 60, table), 0);

    // 47 bytes hold neither the multicast answer nor the unicast one.
    uint8_t small[47] {};
    EXPECT_EQ (mdnsBuildMulticastAnswer (small, sizeof (small), ptrRecord ("S"), {}, 1, 60), -1);
    EXPECT_EQ (mdnsBuildUnicastAnswer (small, sizeof (small), 1, mdns::typePtr, 0x8001, serviceType, ptrRecord ("S"), {}), -1);

    // Every prefix of a real answer's size fails cleanly instead of writing past it.
    uint8_t full[512];
    const auto needed = mdnsBuildMulticastAnswer (full, sizeof (full), ptrRecord ("Studio"), additionalRecords ("Studio"), 0x8001, 60);
    ASSERT_GT (needed, 48);
    for (int capacity = 48; capacity < needed; ++capacity)
    {
        // Eight guard bytes of 0xee past the capacity reveal any write beyond it.
        std::vector<uint8_t> cut (static_cast<size_t> (capacity) + 8, 0xee);
        EXPECT_EQ (mdnsBuildMulticastAnswer (cut.data(), static_cast<size_t> (capacity), ptrRecord ("Studio"),
                                             additionalRecords ("Studio"), 0x8001, 60),
                   -1);
        for (size_t i = static_cast<size_t> (capacity); i < cut.size(); ++i)
            ASSERT_EQ (cut[i], 0xee) << "wrote past capacity " << capacity;
    }
}

TEST (MdnsBuildAnswer, AnnouncementClassesAndOneTxtRecord)
{
    uint8_t buffer[1024];
    const auto length = mdnsBuildMulticastAnswer (buffer, sizeof (buffer), ptrRecord ("Studio"),
                                                  additionalRecords ("Studio"), 0x8001, 60);
    ASSERT_GT (length, 0);
    const auto p = parse (buffer, length);
    EXPECT_EQ (p.header.id, 0);
    EXPECT_EQ (p.header.flags, 0x8400);
    EXPECT_EQ (p.header.answers, 1);
    EXPECT_EQ (p.header.additionals, 3);
    ASSERT_EQ (p.entries.size(), 4u);

    const uint16_t expectedClass[] = { 0x0001, 0x8001, 0x8001, 0x8001 }; // PTR never flushes
    const uint16_t expectedType[] = { mdns::typePtr, mdns::typeSrv, mdns::typeA, mdns::typeTxt };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (p.entries[i].type, expectedType[i]);
        EXPECT_EQ (p.entries[i].rrClass, expectedClass[i]);
        EXPECT_EQ (p.entries[i].ttl, 60u);
    }

    const auto& txt = p.entries[3];
    // TXT data is each string preceded by its length byte. The literals are split so that a hex
    // escape does not absorb the hex-digit letter after it, such as the c of "ch".
    const std::string data (reinterpret_cast<const char*> (buffer + txt.dataOffset), txt.dataLength);
    EXPECT_EQ (data, std::string ("\x05ver=1\x04"
                                  "ch=2\x07"
                                  "fmt=f32\x08sr=48000"));

    const auto goodbye = mdnsBuildMulticastAnswer (buffer, sizeof (buffer), ptrRecord ("Studio"),
                                                   additionalRecords ("Studio"), 1, 0);
    for (const auto& e : parse (buffer, goodbye).entries)
    {
        EXPECT_EQ (e.ttl, 0u);
        EXPECT_EQ (e.rrClass, 1);
    }
}

TEST (MdnsBuildAnswer, UnicastEchoesIdAndTheQuestionAsAskedWithShortTtl)
{
    // The class comes back exactly as asked, unicast-response bit and all:
    // a one-shot querier matches on name, type and class.
    for (const uint16_t askedClass : { uint16_t (0x8001), uint16_t (0x0001), uint16_t (0x00ff), uint16_t (0x80ff) })
    {
        SCOPED_TRACE (askedClass);
        uint8_t buffer[1024];
        const auto length = mdnsBuildUnicastAnswer (buffer, sizeof (buffer), 0x1234, mdns::typePtr, askedClass,
                                                    serviceType, ptrRecord ("Studio"), additionalRecords ("Studio"));
        ASSERT_GT (length, 0);
        const auto p = parse (buffer, length);
        EXPECT_EQ (p.header.id, 0x1234);
        EXPECT_EQ (p.header.questions, 1);
        ASSERT_EQ (p.entries.size(), 5u);
        EXPECT_EQ (p.entries[0].section, MdnsSection::question);
        EXPECT_EQ (p.entries[0].type, mdns::typePtr);
        // Only the question entry echoes the asked class; every record after it is expected to
        // carry class 1 and TTL 10.
        EXPECT_EQ (p.entries[0].rrClass, askedClass);
        for (size_t i = 1; i < p.entries.size(); ++i)
        {
            EXPECT_EQ (p.entries[i].rrClass, 1);
            EXPECT_EQ (p.entries[i].ttl, 10u);
        }
    }
}

TEST (MdnsBuildQuery, BrowserQuestionOnTheWire)
{
    uint8_t buffer[64];
    const auto length = mdnsBuildQuery (buffer, sizeof (buffer), 0, serviceType, mdns::typePtr, 0x8001);
    Bytes expected = header (0, 0, 1, 0);
    appendQuestion (expected, { "_kestrelix", "_udp", "local" }, 12, 0x8001);
    ASSERT_EQ (length, static_cast<int> (expected.size()));
    EXPECT_EQ (Bytes (buffer, buffer + length), expected);
    // 20 bytes cannot hold the 12-byte header plus the 23-byte name and 4-byte type and class.
    EXPECT_EQ (mdnsBuildQuery (buffer, 20, 0, serviceType, mdns::typePtr, 0x8001), -1);
}
