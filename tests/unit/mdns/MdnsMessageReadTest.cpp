/*
 * Checks the mDNS reader against hand-made byte messages. The name tests place each name at offset
 * 12, just past a zeroed header. A refused name must leave both the offset and the output name
 * unchanged. An accepted name must move the offset just past its last byte, or just past the first
 * pointer it follows. The message tests count how many entries mdnsReadMessage hands its callback
 * before a truncated part, a question of class CH or a false return ends the walk. The last test
 * covers dotted-text parsing and case-insensitive name matching.
 */
#include "MdnsTestMessages.h"
#include "platform/mdns/MdnsMessage.h"

#include <gtest/gtest.h>

using namespace kestrelix;
using namespace kestrelix::test;

namespace
{
struct HostileName
{
    const char* what;
    Bytes message; // header included; the name starts at offset 12
};

// header (0, 0, 0, 0) is six zero 16-bit fields, 12 bytes, so the name lands at offset 12, where
// every name test starts reading.
Bytes withName (const Bytes& nameBytes)
{
    auto b = header (0, 0, 0, 0);
    b.insert (b.end(), nameBytes.begin(), nameBytes.end());
    return b;
}

// Builds count labels of length 'a's each, plus the closing zero: count * (length + 1) + 1 octets,
// so labels (64, 1) gives 129.
Bytes labels (int count, int length)
{
    Bytes b;
    for (int i = 0; i < count; ++i)
    {
        b.push_back (static_cast<uint8_t> (length));
        b.insert (b.end(), static_cast<size_t> (length), 'a');
    }
    b.push_back (0);
    return b;
}

std::vector<HostileName> hostileNames()
{
    std::vector<HostileName> table;
    // 0xc0 marks a two-byte pointer, and this one points at offset 12, the pointer itself.
    table.push_back ({ "pointer to itself", withName ({ 0xc0, 12 }) });
    table.push_back ({ "pointer loop of two", []
                       {
                           // Label 'a' sits at 12 with a pointer at 14 to 16, and label 'b' sits
                           // at 16 with a pointer at 18 back to 12, so following the pointers
                           // never ends.
                           auto b = withName ({ 1, 'a', 0xc0, 16, 1, 'b', 0xc0, 12 });
                           return b;
                       }() });
    // The target at 14 is a well-formed label 'a' and zero; only its place ahead of the pointer is
    // expected to get it refused.
    table.push_back ({ "forward pointer", withName ({ 0xc0, 14, 1, 'a', 0 }) });
    table.push_back ({ "pointer past the end", withName ({ 0xc0, 200 }) });
    table.push_back ({ "pointer into the header", withName ({ 0xc0, 2 }) });
    table.push_back ({ "pointer cut after one byte", withName ({ 1, 'a', 0xc0 }) });
    // Length bytes whose top two bits are 01 or 10 are neither a label length nor a pointer.
    table.push_back ({ "reserved length 0x40", withName ({ 0x41, 'a', 0 }) });
    table.push_back ({ "reserved length 0x80", withName ({ 0x81, 'a', 0 }) });
    table.push_back ({ "label past the end", withName ({ 5, 'a', 'b' }) });
    table.push_back ({ "no terminating zero", withName ({ 1, 'a' }) });
    // 65 one-byte labels take only 65 * 2 + 1 = 131 octets, so this case trips the label-count
    // limit without the length limit.
    table.push_back ({ "65 labels", withName (labels (65, 1)) });
    table.push_back ({ "256 octets", withName (labels (5, 50)) }); // 5*51+1
    // With only the header, the name offset equals the message size, so there is nothing to read.
    table.push_back ({ "empty message", header (0, 0, 0, 0) });
    return table;
}
} // namespace

TEST (MdnsReadName, RefusesHostileNamesAndLeavesOffset)
{
    for (const auto& c : hostileNames())
    {
        SCOPED_TRACE (c.what);
        size_t offset = mdns::headerSize;
        // The name starts non-empty, so a reader that clears or partly fills it on failure is
        // caught.
        MdnsName name { "untouched" };
        EXPECT_FALSE (mdnsReadName (c.message.data(), c.message.size(), offset, name));
        EXPECT_EQ (offset, mdns::headerSize);
        EXPECT_EQ (name, MdnsName { "untouched" });
        // The offset is still 12 here, so the skip is tried on the same refused name.
        EXPECT_FALSE (mdnsSkipName (c.message.data(), c.message.size(), offset));
    }
}

TEST (MdnsReadName, AcceptsLimitsAndBackwardChains)
{
    auto b = withName (labels (64, 1)); // 64 labels, 129 octets
    size_t offset = mdns::headerSize;
    MdnsName name;
    ASSERT_TRUE (mdnsReadName (b.data(), b.size(), offset, name));
    EXPECT_EQ (name.size(), 64u);
    EXPECT_EQ (offset, b.size());

    auto longest = withName (labels (4, 62)); // 4*63+1 = 253; add a 1-byte label: 255
    // Dropping the closing zero from labels() lets a fifth label 'z' and a new zero bring the name
    // to exactly 255 octets.
    longest.pop_back();
    longest.push_back (1);
    longest.push_back ('z');
    longest.push_back (0);
    offset = mdns::headerSize;
    ASSERT_TRUE (mdnsReadName (longest.data(), longest.size(), offset, name));
    EXPECT_EQ (name.size(), 5u);

    // "local" at 12, "_udp" + ptr at 19, "x.y" + ptr(19) at 26: one label with a dot.
    auto chain = header (0, 0, 0, 0);
    appendName (chain, { "local" });
    chain.insert (chain.end(), { 4, '_', 'u', 'd', 'p', 0xc0, 12 });
    chain.insert (chain.end(), { 3, 'x', '.', 'y', 0xc0, 19 });
    // Reading starts at "x.y"; its pointer to 19 reads "_udp", and that label's pointer to 12
    // reads "local".
    offset = 26;
    ASSERT_TRUE (mdnsReadName (chain.data(), chain.size(), offset, name));
    EXPECT_EQ (name, (MdnsName { "x.y", "_udp", "local" }));
    EXPECT_EQ (offset, chain.size()); // just past the first pointer
}

TEST (MdnsReadMessage, StopsAtRecordRunningPastTheEnd)
{
    // The answer count is 3, but only two records follow, and the second claims 400 data bytes.
    auto b = header (0, 0x8400, 0, 3);
    appendName (b, { "a", "local" });
    appendFixed (b, mdns::typeA, 1, 60, 4);
    b.insert (b.end(), { 10, 0, 0, 1 });
    appendName (b, { "b", "local" });
    appendFixed (b, mdns::typeA, 1, 60, 400); // data runs past the end
    b.insert (b.end(), { 10, 0, 0, 2 });

    std::vector<MdnsEntry> seen;
    const auto handed = mdnsReadMessage (b.data(), b.size(), [&] (const MdnsHeader&, const MdnsEntry& e)
                                         {
        seen.push_back (e);
        return true; });
    // The record whose data overruns the message is not handed and ends the walk, so only the
    // first one counts.
    ASSERT_EQ (handed, 1);
    EXPECT_EQ (seen[0].dataLength, 4u);
    // dataOffset points at the record's data, so byte 3 is the last octet of 10.0.0.1.
    EXPECT_EQ (b[seen[0].dataOffset + 3], 1);
}

TEST (MdnsReadMessage, TruncatedPartsEndTheWalk)
{
    struct Case
    {
        const char* what;
        Bytes message;
        int expected;
    };
    std::vector<Case> cases;

    auto shortFixed = header (0, 0x8400, 0, 1);
    appendName (shortFixed, { "a" });
    // Only type and class follow the name; the TTL and data length are missing.
    shortFixed.insert (shortFixed.end(), { 0, 1, 0, 1 });
    cases.push_back ({ "fixed part cut", shortFixed, 0 });

    auto badName = header (0, 0x8400, 0, 2);
    appendName (badName, { "a" });
    appendFixed (badName, mdns::typeA, 1, 60, 0);
    // This pointer targets offset 255, past the end of the message, so the walk stops after the
    // first record.
    badName.insert (badName.end(), { 0xc0, 0xff });
    appendFixed (badName, mdns::typeA, 1, 60, 0);
    cases.push_back ({ "second name bad", badName, 1 });

    // Every count is 0xffff, yet nothing follows the header.
    auto counts = header (0, 0x8400, 0, 0xffff, 0xffff, 0xffff);
    cases.push_back ({ "counts without records", counts, 0 });

    auto chaosClass = header (0, 0, 2, 1);
    // A first question of class 3 ends the message: nothing is handed, not even the second
    // question of class 1.
    appendQuestion (chaosClass, { "a" }, mdns::typePtr, 3);
    appendQuestion (chaosClass, { "b" }, mdns::typePtr, 1);
    cases.push_back ({ "question of class CH ends the message", chaosClass, 0 });

    auto answerAfterQuestion = header (0, 0, 1, 1);
    // A question class with the top bit set, 0x8001, is accepted, so both the question and the
    // answer are handed.
    appendQuestion (answerAfterQuestion, { "a" }, mdns::typePtr, 0x8001);
    appendName (answerAfterQuestion, { "a" });
    appendFixed (answerAfterQuestion, mdns::typeA, 1, 60, 4);
    answerAfterQuestion.insert (answerAfterQuestion.end(), { 1, 2, 3, 4 });
    cases.push_back ({ "question then answer", answerAfterQuestion, 2 });

    // Eleven bytes are shorter than the 12-byte header.
    cases.push_back ({ "eleven bytes", Bytes (11, 0), 0 });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (mdnsReadMessage (c.message.data(), c.message.size(),
                                    [] (const MdnsHeader&, const MdnsEntry&)
                                    { return true; }),
                   c.expected);
    }
}

TEST (MdnsReadMessage, CallbackStopsTheMessage)
{
    auto b = header (7, 0x8400, 0, 2);
    appendName (b, { "a" });
    appendFixed (b, mdns::typeA, 1, 60, 4);
    b.insert (b.end(), { 1, 2, 3, 4 });
    appendName (b, { "b" });
    appendFixed (b, mdns::typeA, 1, 60, 4);
    b.insert (b.end(), { 1, 2, 3, 5 });

    int calls = 0;
    EXPECT_EQ (mdnsReadMessage (b.data(), b.size(), [&] (const MdnsHeader& h, const MdnsEntry&)
                                {
                   EXPECT_EQ (h.id, 7);
                   ++calls;
                   // Returning false stops the walk after the first record, and the return value
                   // counts that one handed entry.
                   return false; }),
               1);
    EXPECT_EQ (calls, 1);
}

TEST (MdnsNames, DottedAndCaseRules)
{
    // The trailing dot adds no empty label.
    EXPECT_EQ (mdnsNameFromDotted ("_kestrelix._udp.local."), (MdnsName { "_kestrelix", "_udp", "local" }));
    EXPECT_EQ (mdnsNameFromDotted ("a.b"), (MdnsName { "a", "b" }));
    EXPECT_TRUE (mdnsNameEqualIgnoreCase ({ "_Services", "_DNS-SD" }, { "_services", "_dns-sd" }));
    EXPECT_FALSE (mdnsNameEqualIgnoreCase ({ "a" }, { "a", "b" }));
    const MdnsName type { "_kestrelix", "_udp", "local" };
    // A direct child has exactly one label in front of the type, compared ignoring case; neither
    // the type itself nor a grandchild qualifies.
    EXPECT_TRUE (mdnsIsDirectChildOf ({ "Studio", "_KESTRELIX", "_udp", "local" }, type));
    EXPECT_FALSE (mdnsIsDirectChildOf ({ "a", "Studio", "_kestrelix", "_udp", "local" }, type));
    EXPECT_FALSE (mdnsIsDirectChildOf (type, type));
}
