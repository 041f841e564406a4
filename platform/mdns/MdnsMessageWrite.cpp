/*
 * Builds DNS messages into caller buffers. put16, put32 and putBytes check for room before each
 * write. mdnsWriteName writes labels and replaces any suffix already in the message with a
 * compression pointer, found through MdnsNameTable. mdnsWriteRecord writes one record and fills in
 * its data length afterwards. The three builders write a header, then call these in order with one
 * table per message, and a -1 from any step becomes the builder's result.
 */
#include "platform/mdns/MdnsMessage.h"

#include <algorithm>
#include <cstring>

namespace kestrelix
{
namespace
{
    bool put16 (uint8_t* message, size_t capacity, size_t& position, uint16_t value) noexcept
    {
        // The capacity check comes first, so capacity - 2 cannot wrap when capacity is 0 or 1.
        if (capacity < 2 || position > capacity - 2)
            return false;

        message[position++] = static_cast<uint8_t> (value >> 8);
        message[position++] = static_cast<uint8_t> (value & 0xff);
        return true;
    }

    bool put32 (uint8_t* message, size_t capacity, size_t& position, uint32_t value) noexcept
    {
        return put16 (message, capacity, position, static_cast<uint16_t> (value >> 16))
               && put16 (message, capacity, position, static_cast<uint16_t> (value & 0xffff));
    }

    bool putBytes (uint8_t* message, size_t capacity, size_t& position, const void* bytes, size_t length) noexcept
    {
        // Checked in this order so that capacity - position cannot wrap.
        if (position > capacity || length > capacity - position)
            return false;

        if (length > 0)
            std::memcpy (message + position, bytes, length);

        position += length;
        return true;
    }

    // The labels of `name` from `first` on, exactly as written at `offset` of the
    // message built so far (case kept: compression must not change spelling).
    bool suffixWrittenAt (const uint8_t* message, size_t written, uint16_t offset, const MdnsName& name, size_t first)
    {
        // Reading is limited to the bytes written so far. A name whose zero byte or pointer is not
        // yet written, such as the one being written now, fails to read and never matches.
        size_t at = offset;
        MdnsName there;

        if (! mdnsReadName (message, written, at, there) || there.size() != name.size() - first)
            return false;

        // Exact comparison, case included, so a pointer reproduces the spelling that would
        // otherwise have been written.
        for (size_t i = 0; i < there.size(); ++i)
            if (there[i] != name[first + i])
                return false;

        return true;
    }

    bool writeHeader (uint8_t* buffer, size_t capacity, uint16_t id, uint16_t flags, uint16_t questions,
                      uint16_t answers, uint16_t additionals)
    {
        size_t position = 0;
        // The authority count is written as 0 for every message these builders make.
        return put16 (buffer, capacity, position, id) && put16 (buffer, capacity, position, flags)
               && put16 (buffer, capacity, position, questions) && put16 (buffer, capacity, position, answers)
               && put16 (buffer, capacity, position, 0) && put16 (buffer, capacity, position, additionals);
    }

    int writeRecords (uint8_t* buffer, size_t capacity, int position, const std::vector<MdnsRecord>& records,
                      uint16_t rrClass, uint32_t ttl, MdnsNameTable& table)
    {
        for (const auto& record : records)
        {
            // A failure in the previous record is passed on, and no further records are written.
            if (position < 0)
                return -1;

            position = mdnsWriteRecord (buffer, capacity, static_cast<size_t> (position), record, rrClass, ttl, table);
        }

        return position;
    }
} // namespace

bool mdnsIsValidName (const MdnsName& name)
{
    // 1 counts the final zero, and each label adds its length byte plus its bytes. Example:
    // _kestrelix._udp.local is 11 + 5 + 6 + 1 = 23 octets.
    size_t octets = 1;

    for (const auto& label : name)
    {
        if (label.empty() || label.size() > mdns::maxLabelLength)
            return false;

        octets += label.size() + 1;
    }

    return octets <= mdns::maxNameOctets && name.size() <= mdns::maxLabels;
}

int mdnsWriteName (uint8_t* message, size_t capacity, size_t position, const MdnsName& name, MdnsNameTable& table)
{
    if (message == nullptr || ! mdnsIsValidName (name))
        return -1;

    // Tries each suffix, from the whole name down to the last label; the first table entry that
    // spells the suffix ends the name with a pointer. Example: with _kestrelix._udp.local written
    // at 12, "Mix._kestrelix._udp.local" is written as 03 "Mix" then C0 0C.
    for (size_t first = 0; first < name.size(); ++first)
    {
        for (int slot = 0; slot < table.count; ++slot)
        {
            const auto offset = table.offsets[static_cast<size_t> (slot)];

            // A pointer ends a name, so no zero byte follows on this path.
            if (suffixWrittenAt (message, position, offset, name, first))
                return put16 (message, capacity, position, static_cast<uint16_t> (0xc000 | offset))
                           ? static_cast<int> (position)
                           : -1;
        }

        const auto& label = name[first];
        const auto labelStart = position;
        const auto length = static_cast<uint8_t> (label.size());

        if (! putBytes (message, capacity, position, &length, 1)
            || ! putBytes (message, capacity, position, label.data(), label.size()))
            return -1;

        // A pointer has 14 offset bits, so only labels starting below 0x4000 are remembered. The
        // table is a ring of 16: next wraps and overwrites the oldest entry, and count stops at
        // 16.
        if (labelStart < 0x4000)
        {
            table.offsets[static_cast<size_t> (table.next)] = static_cast<uint16_t> (labelStart);
            table.next = (table.next + 1) % static_cast<int> (table.offsets.size());
            table.count = std::min (table.count + 1, static_cast<int> (table.offsets.size()));
        }
    }

    const uint8_t zero = 0;
    return putBytes (message, capacity, position, &zero, 1) ? static_cast<int> (position) : -1;
}

uint16_t mdnsEffectiveClass (const MdnsRecord& record, uint16_t messageClass)
{
    // Only bit 15 (cache flush) and bit 0 survive. A record's own non-zero class wins over the
    // message class.
    auto rrClass = static_cast<uint16_t> ((record.rrClass != 0 ? record.rrClass : messageClass) & 0x8001);

    // Example: a class of 0x8001 on a PTR record becomes 0x0001.
    if (record.type == mdns::typePtr) // shared records never flush other answers
        rrClass &= static_cast<uint16_t> (~mdns::cacheFlushBit);

    return rrClass;
}

uint32_t mdnsEffectiveTtl (const MdnsRecord& record, uint32_t messageTtl)
{
    // Example: record TTL 120 with message TTL 4500 gives 120, and with message TTL 0 (a goodbye)
    // gives 0. A record TTL of 0 takes the message TTL.
    return (record.ttl != 0 && messageTtl != 0) ? record.ttl : messageTtl;
}

int mdnsWriteRecord (uint8_t* message, size_t capacity, size_t position, const MdnsRecord& record,
                     uint16_t rrClass, uint32_t ttl, MdnsNameTable& table)
{
    const auto afterName = mdnsWriteName (message, capacity, position, record.name, table);

    if (afterName < 0)
        return -1;

    position = static_cast<size_t> (afterName);

    if (! put16 (message, capacity, position, record.type)
        || ! put16 (message, capacity, position, mdnsEffectiveClass (record, rrClass))
        || ! put32 (message, capacity, position, mdnsEffectiveTtl (record, ttl)))
        return -1;

    const auto lengthAt = position;

    // A zero placeholder for the data length, filled in once the data is written.
    if (! put16 (message, capacity, position, 0))
        return -1;

    const auto dataStart = position;
    int end = -1;

    switch (record.type)
    {
        case mdns::typeA:
            end = putBytes (message, capacity, position, record.ipv4.data(), 4) ? static_cast<int> (position) : -1;
            break;
        case mdns::typeAaaa:
            end = putBytes (message, capacity, position, record.ipv6.data(), 16) ? static_cast<int> (position) : -1;
            break;
        case mdns::typePtr:
            // Targets use the message's table, so they can compress against earlier names.
            end = mdnsWriteName (message, capacity, position, record.target, table);
            break;
        case mdns::typeSrv:
            if (put16 (message, capacity, position, record.priority) && put16 (message, capacity, position, record.weight)
                && put16 (message, capacity, position, record.port))
                end = mdnsWriteName (message, capacity, position, record.target, table);
            break;
        case mdns::typeTxt:
        {
            bool ok = true;

            for (const auto& text : record.txt)
            {
                const auto length = static_cast<uint8_t> (text.size());
                // A string over 255 bytes sets ok false before any of its bytes are written. After
                // the first failure, the remaining strings are skipped.
                ok = ok && text.size() <= mdns::maxTxtString && putBytes (message, capacity, position, &length, 1)
                     && putBytes (message, capacity, position, text.data(), text.size());
            }

            if (record.txt.empty()) // an empty TXT record is one zero byte, never no data
            {
                const uint8_t zero = 0;
                ok = putBytes (message, capacity, position, &zero, 1);
            }

            end = ok ? static_cast<int> (position) : -1;
            break;
        }
        // Any other type leaves end at -1, so the record is refused.
        default:
            break;
    }

    if (end < 0)
        return -1;

    const auto dataLength = static_cast<size_t> (end) - dataStart;

    if (dataLength > 0xffff)
        return -1;

    size_t at = lengthAt;
    // This write cannot fail, because the same two bytes were already written at lengthAt.
    put16 (message, capacity, at, static_cast<uint16_t> (dataLength));
    return end;
}

int mdnsBuildMulticastAnswer (uint8_t* buffer, size_t capacity, const MdnsRecord& answer,
                              const std::vector<MdnsRecord>& additional, uint16_t rrClass, uint32_t ttl)
{
    // Fails at once when capacity is below minAnswerBuffer, when there are more additional records
    // than the 16-bit count holds, or when the header does not fit.
    if (buffer == nullptr || capacity < mdns::minAnswerBuffer || additional.size() > 0xffff
        || ! writeHeader (buffer, capacity, 0, mdns::flagResponse | mdns::flagAuthoritative, 0, 1,
                          static_cast<uint16_t> (additional.size())))
        return -1;

    MdnsNameTable table;
    // A -1 here passes through writeRecords unchanged, even when there are no additional records.
    const auto position = mdnsWriteRecord (buffer, capacity, mdns::headerSize, answer, rrClass, ttl, table);
    return writeRecords (buffer, capacity, position, additional, rrClass, ttl, table);
}

int mdnsBuildUnicastAnswer (uint8_t* buffer, size_t capacity, uint16_t queryId, uint16_t questionType,
                            uint16_t questionClass, const MdnsName& questionName, const MdnsRecord& answer,
                            const std::vector<MdnsRecord>& additional)
{
    constexpr uint32_t unicastTtl = 10;

    if (buffer == nullptr || capacity < mdns::minAnswerBuffer || additional.size() > 0xffff
        || ! writeHeader (buffer, capacity, queryId, mdns::flagResponse | mdns::flagAuthoritative, 1, 1,
                          static_cast<uint16_t> (additional.size())))
        return -1;

    MdnsNameTable table;
    // Written with the same table, so the answer's name can point back at the question.
    auto position = mdnsWriteName (buffer, capacity, mdns::headerSize, questionName, table);

    if (position < 0)
        return -1;

    auto at = static_cast<size_t> (position);

    if (! put16 (buffer, capacity, at, questionType) || ! put16 (buffer, capacity, at, questionClass))
        return -1;

    // Records in a reply to a one-shot querier carry no cache-flush bit and a
    // short TTL (RFC 6762 section 6.7).
    auto plain = answer;
    // The record's class and TTL are set to the same values the message passes, so
    // mdnsEffectiveClass and mdnsEffectiveTtl keep class IN with no flush bit and TTL 10.
    plain.rrClass = mdns::classIn;
    plain.ttl = unicastTtl;
    position = mdnsWriteRecord (buffer, capacity, at, plain, mdns::classIn, unicastTtl, table);

    for (const auto& record : additional)
    {
        if (position < 0)
            return -1;

        auto copy = record;
        copy.rrClass = mdns::classIn;
        copy.ttl = unicastTtl;
        position = mdnsWriteRecord (buffer, capacity, static_cast<size_t> (position), copy, mdns::classIn,
                                    unicastTtl, table);
    }

    return position;
}

int mdnsBuildQuery (uint8_t* buffer, size_t capacity, uint16_t queryId, const MdnsName& name, uint16_t type,
                    uint16_t rrClass)
{
    if (buffer == nullptr || ! writeHeader (buffer, capacity, queryId, 0, 1, 0, 0))
        return -1;

    MdnsNameTable noCompression;
    // An empty table: the one name is written in full, because suffixWrittenAt cannot read a name
    // that is not finished.
    noCompression.count = 0;
    const auto position = mdnsWriteName (buffer, capacity, mdns::headerSize, name, noCompression);

    if (position < 0)
        return -1;

    auto at = static_cast<size_t> (position);
    // Type and class follow the name. The browser passes class IN with the unicast-response bit
    // set.
    return put16 (buffer, capacity, at, type) && put16 (buffer, capacity, at, rrClass) ? static_cast<int> (at) : -1;
}
} // namespace kestrelix
