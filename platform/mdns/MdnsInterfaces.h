#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kestrelix
{
// One IPv4 interface address that multicast DNS may use.
struct MdnsInterface
{
    uint32_t address = 0; // host byte order
    uint32_t netmask = 0; // host byte order
    unsigned index = 0;   // kernel interface index

    std::array<uint8_t, 4> addressBytes() const noexcept
    {
        return { static_cast<uint8_t> (address >> 24), static_cast<uint8_t> (address >> 16),
                 static_cast<uint8_t> (address >> 8), static_cast<uint8_t> (address) };
    }

    // A source on this interface's subnet: the only senders we answer or
    // believe (RFC 6762 section 11).
    bool isOnLink (uint32_t source) const noexcept
    {
        return source != 0 && (source & netmask) == (address & netmask);
    }
};

// Unicast IPv4 addresses of interfaces that are up, can multicast and are not
// loopback; 127.0.0.0/8 and 169.254.0.0/16 are left out. At most 32. Any thread.
std::vector<MdnsInterface> mdnsEnumerateInterfaces();
} // namespace kestrelix
