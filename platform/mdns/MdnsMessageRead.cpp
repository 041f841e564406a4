/*
 * Parses received DNS messages. walkName decodes labels and compression pointers under strict
 * bounds, and mdnsReadName and mdnsSkipName wrap it. mdnsReadMessage reads the header, then the
 * questions, then the answer, authority and additional sections through mdnsWalkRecords. It hands
 * each entry's offsets to the callback without copying any record data, so callers read names or
 * data later from those offsets.
 */
#include "platform/mdns/MdnsMessage.h"

namespace kestrelix
{
namespace
{
    // A big-endian (network order) read; the caller has already checked that the bytes remain.
    uint16_t read16 (const uint8_t* p) noexcept
    {
        return static_cast<uint16_t> ((p[0] << 8) | p[1]);
    }

    uint32_t read32 (const uint8_t* p) noexcept
    {
        return (static_cast<uint32_t> (p[0]) << 24) | (static_cast<uint32_t> (p[1]) << 16)
               | (static_cast<uint32_t> (p[2]) << 8) | p[3];
    }

    char lowerAscii (char c) noexcept
    {
        return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c;
    }

    // Only ASCII letters fold; every other byte must match exactly.
    bool labelEqualIgnoreCase (const std::string& a, const std::string& b) noexcept
    {
        if (a.size() != b.size())
            return false;

        for (size_t i = 0; i < a.size(); ++i)
            if (lowerAscii (a[i]) != lowerAscii (b[i]))
                return false;

        return true;
    }

    // The one name walker behind mdnsReadName and mdnsSkipName. A pointer must
    // point before the start of the run of labels it ends (which makes loops
    // impossible even before the hop cap) and never into the header.
    bool walkName (const uint8_t* data, size_t size, size_t& offset, MdnsName* out)
    {
        if (data == nullptr || offset >= size)
            return false;

        // octets starts at 1 to count the final zero byte. end is where the caller's offset will
        // land: after the first pointer if there is one, otherwise after the zero.
        size_t pos = offset, runStart = offset, end = 0, octets = 1, labels = 0;
        bool jumped = false;
        int hops = 0;

        if (out != nullptr)
            out->clear();

        for (;;)
        {
            if (pos >= size)
                return false;

            const uint8_t length = data[pos];

            if (length == 0)
            {
                if (! jumped)
                    end = pos + 1;
                break;
            }

            if ((length & 0xc0) == 0xc0)
            {
                if (pos + 1 >= size)
                    return false;

                // Example: the bytes C0 0C give target 12, the first byte after the header. Each
                // jump also becomes the new runStart, so any further pointer from there must go
                // lower still.
                const size_t target = static_cast<size_t> (((length & 0x3f) << 8) | data[pos + 1]);

                if (target < mdns::headerSize || target >= runStart || ++hops > mdns::maxPointerHops)
                    return false;

                // Only the first pointer sets end, because labels reached by jumping lie
                // elsewhere. Example: at 40 the bytes 01 'a' C0 0C read "a" plus the name at 12,
                // and leave offset at 44.
                if (! jumped)
                    end = pos + 2;

                jumped = true;
                pos = runStart = target;
                continue;
            }

            if ((length & 0xc0) != 0) // 0x40 and 0x80: reserved label kinds
                return false;

            // pos < size holds here, so the subtraction cannot wrap. The whole label must fit
            // before the end of the buffer.
            if (length > size - pos - 1)
                return false;

            octets += length + 1u;

            if (octets > mdns::maxNameOctets || ++labels > mdns::maxLabels)
                return false;

            if (out != nullptr)
                out->emplace_back (reinterpret_cast<const char*> (data + pos + 1), length);

            pos += 1u + length;
        }

        // Reached only through the zero byte; every failing path returns before touching offset.
        offset = end;
        return true;
    }
} // namespace

// Example: "_kestrelix._udp.local." gives three labels. "" or "." gives none, and "a..b" keeps an
// empty middle label.
MdnsName mdnsNameFromDotted (const std::string& dotted)
{
    MdnsName name;
    std::string text = dotted;

    if (! text.empty() && text.back() == '.')
        text.pop_back();

    size_t start = 0;

    while (! text.empty())
    {
        const auto dot = text.find ('.', start);
        name.push_back (text.substr (start, dot == std::string::npos ? std::string::npos : dot - start));

        if (dot == std::string::npos)
            break;

        start = dot + 1;
    }

    return name;
}

bool mdnsNameEqualIgnoreCase (const MdnsName& a, const MdnsName& b)
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
        if (! labelEqualIgnoreCase (a[i], b[i]))
            return false;

    return true;
}

// name[0], the instance label, may hold anything, dots included; only the labels after it are
// compared.
bool mdnsIsDirectChildOf (const MdnsName& name, const MdnsName& suffix)
{
    if (name.size() != suffix.size() + 1)
        return false;

    for (size_t i = 0; i < suffix.size(); ++i)
        if (! labelEqualIgnoreCase (name[i + 1], suffix[i]))
            return false;

    return true;
}

bool mdnsReadName (const uint8_t* data, size_t size, size_t& offset, MdnsName& out)
{
    // Reads into a local, so out is left as it was when the read fails.
    MdnsName labels;

    if (! walkName (data, size, offset, &labels))
        return false;

    out = std::move (labels);
    return true;
}

bool mdnsSkipName (const uint8_t* data, size_t size, size_t& offset)
{
    return walkName (data, size, offset, nullptr);
}

bool mdnsReadHeader (const uint8_t* data, size_t size, MdnsHeader& header)
{
    if (data == nullptr || size < mdns::headerSize)
        return false;

    header.id = read16 (data);
    header.flags = read16 (data + 2);
    header.questions = read16 (data + 4);
    header.answers = read16 (data + 6);
    header.authorities = read16 (data + 8);
    header.additionals = read16 (data + 10);
    return true;
}

bool mdnsWalkRecords (const uint8_t* data, size_t size, size_t& offset, MdnsSection section,
                      const MdnsHeader& header, uint16_t count, const MdnsEntryCallback& callback)
{
    for (uint16_t i = 0; i < count; ++i)
    {
        MdnsEntry entry;
        entry.section = section;
        entry.nameOffset = offset;

        if (! mdnsSkipName (data, size, offset))
            return false;

        // Type, class, TTL and data length take 10 bytes. walkName never leaves offset past size,
        // so the subtraction cannot wrap.
        if (size - offset < 10)
            return false;

        entry.type = read16 (data + offset);
        entry.rrClass = read16 (data + offset + 2);
        entry.ttl = read32 (data + offset + 4);
        entry.dataLength = read16 (data + offset + 8);
        offset += 10;

        if (entry.dataLength > size - offset)
            return false;

        entry.dataOffset = offset;
        // The callback gets only the data's offset and length; the walk moves past the data
        // itself.
        offset += entry.dataLength;

        if (! callback (header, entry))
            return false;
    }

    return true;
}

int mdnsReadMessage (const uint8_t* data, size_t size, const MdnsEntryCallback& callback)
{
    MdnsHeader header;

    if (! mdnsReadHeader (data, size, header))
        return 0;

    size_t offset = mdns::headerSize;
    int handed = 0;

    for (uint16_t i = 0; i < header.questions; ++i)
    {
        MdnsEntry entry;
        entry.nameOffset = offset;

        // A question has only type and class after its name.
        if (! mdnsSkipName (data, size, offset) || size - offset < 4)
            return handed;

        entry.type = read16 (data + offset);
        entry.rrClass = read16 (data + offset + 2);
        offset += 4;

        const auto plainClass = entry.rrClass & 0x7fff;

        // Returning here also skips every record section.
        if (plainClass != mdns::classIn && plainClass != mdns::classAny)
            return handed;

        ++handed;

        if (! callback (header, entry))
            return handed;
    }

    // Counts before calling, so an entry whose callback stops the read is still included, as for
    // questions.
    const auto counting = [&] (const MdnsHeader& h, const MdnsEntry& e)
    {
        ++handed;
        return callback (h, e);
    };

    // Each section starts where the one before ended, so a section that fails or is stopped ends
    // the read.
    if (mdnsWalkRecords (data, size, offset, MdnsSection::answer, header, header.answers, counting)
        && mdnsWalkRecords (data, size, offset, MdnsSection::authority, header, header.authorities, counting))
        mdnsWalkRecords (data, size, offset, MdnsSection::additional, header, header.additionals, counting);

    return handed;
}
} // namespace kestrelix
