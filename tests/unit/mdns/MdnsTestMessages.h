#pragma once

// Small builders for hand-made DNS messages in the mdns tests.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kestrelix::test
{
using Bytes = std::vector<uint8_t>;

inline void append16 (Bytes& b, uint16_t v)
{
    b.push_back (static_cast<uint8_t> (v >> 8));
    b.push_back (static_cast<uint8_t> (v & 0xff));
}

inline void append32 (Bytes& b, uint32_t v)
{
    append16 (b, static_cast<uint16_t> (v >> 16));
    append16 (b, static_cast<uint16_t> (v & 0xffff));
}

inline Bytes header (uint16_t id, uint16_t flags, uint16_t qd, uint16_t an, uint16_t ns = 0, uint16_t ar = 0)
{
    Bytes b;
    for (auto v : { id, flags, qd, an, ns, ar })
        append16 (b, v);
    return b;
}

// Uncompressed labels followed by the zero byte.
inline void appendName (Bytes& b, std::initializer_list<std::string> labels)
{
    for (const auto& label : labels)
    {
        b.push_back (static_cast<uint8_t> (label.size()));
        b.insert (b.end(), label.begin(), label.end());
    }
    b.push_back (0);
}

inline void appendQuestion (Bytes& b, std::initializer_list<std::string> labels, uint16_t type, uint16_t rrClass)
{
    appendName (b, labels);
    append16 (b, type);
    append16 (b, rrClass);
}

// Record fixed part after its name: type, class, ttl, data length.
inline void appendFixed (Bytes& b, uint16_t type, uint16_t rrClass, uint32_t ttl, uint16_t dataLength)
{
    append16 (b, type);
    append16 (b, rrClass);
    append32 (b, ttl);
    append16 (b, dataLength);
}
} // namespace kestrelix::test
