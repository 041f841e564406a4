#pragma once

// Small helpers shared by the protocol tests: hex text and packet fixtures.

#include "common/protocol/StreamKey.h"
#include "common/protocol/StreamPacket.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrelix::test
{
inline std::string hex (const uint8_t* data, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i)
    {
        s.push_back (digits[data[i] >> 4]);
        s.push_back (digits[data[i] & 15]);
    }
    return s;
}

inline std::string hex (const std::vector<uint8_t>& bytes) { return hex (bytes.data(), bytes.size()); }

// Spaces are allowed between groups so literals can follow the field layout.
inline std::vector<uint8_t> unhex (const std::string& text)
{
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits.push_back (c);

    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back (static_cast<uint8_t> (std::stoi (digits.substr (i, 2), nullptr, 16)));
    return out;
}

inline StreamKey keyOf (const std::string& code)
{
    return deriveKey (code.data(), code.size());
}

// A ramp of distinct, exactly representable samples.
inline std::vector<float> rampSamples (size_t count)
{
    std::vector<float> samples (count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float> (i) / 64.0f - 1.0f;
    return samples;
}

// A whole packet as the Sender would send it, trimmed to its datagram length.
inline std::vector<uint8_t> buildDatagram (const StreamPacketHeader& header, const StreamKey* key)
{
    const auto samples = rampSamples (size_t (header.channels) * header.frameCount);
    std::vector<uint8_t> out (kHeaderBytes + kSealOverhead + header.plainPayloadBytes());
    out.resize (buildPacket (header, samples.data(), key, out.data()));
    return out;
}
} // namespace kestrelix::test
