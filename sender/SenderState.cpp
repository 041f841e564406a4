/*
 * Serialises the Sender's saved state as a little-endian 32-bit version, a stream-on byte, then a
 * zero-terminated live code and sender name. read takes only the fields the stored version has, so
 * older states load with defaults for the rest.
 */
#include "SenderState.h"

#include <algorithm>

namespace kestrelix
{
namespace
{
    // A zero-terminated text from `position`, never past `size` and never
    // more than maxTextBytes; `position` ends after the terminator.
    std::string readText (const uint8_t* bytes, size_t size, size_t& position)
    {
        const auto start = position;
        while (position < size && bytes[position] != 0)
            ++position;
        // The text is capped, but position still moves to the terminator, so the next field starts
        // in the right place.
        const auto length = std::min (position - start, SenderState::maxTextBytes);
        std::string text (reinterpret_cast<const char*> (bytes + start), length);
        // Without a terminator before the end, position stops at size and any later field reads
        // empty.
        if (position < size)
            ++position;
        return text;
    }
} // namespace

std::vector<uint8_t> SenderState::write() const
{
    std::vector<uint8_t> out;
    out.reserve (4 + 1 + liveCode.size() + 1 + senderName.size() + 1);
    const auto v = uint32_t (currentVersion);
    // Low byte first, matching read.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back (uint8_t ((v >> shift) & 0xff));
    out.push_back (streamOn ? 1 : 0);
    // A text never carries a zero byte of its own: it would end the field.
    for (const auto* text : { &liveCode, &senderName })
    {
        for (const char c : *text)
            if (c != 0)
                out.push_back (uint8_t (c));
        out.push_back (0);
    }
    return out;
}

SenderState SenderState::read (const void* data, size_t size)
{
    SenderState state;
    if (data == nullptr || size < 4)
        return state;

    const auto* bytes = static_cast<const uint8_t*> (data);
    const auto raw = uint32_t (bytes[0]) | (uint32_t (bytes[1]) << 8) | (uint32_t (bytes[2]) << 16) | (uint32_t (bytes[3]) << 24);
    state.version = int32_t (raw);
    // A version of 0, or raw 0x80000000 and above, returns defaults with only the version set.
    if (state.version <= 0)
        return state;

    state.streamOn = size > 4 && bytes[4] != 0;
    // Clamped so that data of exactly 4 bytes gives empty texts.
    size_t position = std::min<size_t> (5, size);
    // Version 1 carries only the flag, version 2 adds the live code and version 3 adds the name.
    if (state.version >= 2)
        state.liveCode = readText (bytes, size, position);
    if (state.version >= 3)
        state.senderName = readText (bytes, size, position);
    return state;
}
} // namespace kestrelix
