#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrelix
{
// Small POSIX socket helpers of the multicast DNS responder and browser.
// Each call is independent; any thread.
namespace mdnsSocket
{
    // UDP socket bound to 0.0.0.0:5353, shared with other responders
    // (SO_REUSEADDR/SO_REUSEPORT), non-blocking, with IP_PKTINFO, TTL 255 and
    // multicast loopback. -1 on failure.
    int openShared5353();

    // Joins 224.0.0.251 on the interface `index`. False on failure.
    bool joinGroup (int fd, unsigned index, uint32_t interfaceAddress);

    // UDP socket bound to `address`:0 (an ephemeral port), non-blocking, sending
    // multicast out of that interface. -1 on failure.
    int openEphemeral (uint32_t address, unsigned index);

    // Sends to 224.0.0.251:5353 out of interface `index`. False on failure.
    bool sendToGroup (int fd, unsigned index, const uint8_t* data, size_t size);

    bool sendTo (int fd, uint32_t address, uint16_t port, const uint8_t* data, size_t size);

    // Receives one datagram. Returns its size, or -1 when none; fills the source
    // address and port (host order) and the receiving interface index (0 when
    // unknown).
    long receive (int fd, uint8_t* buffer, size_t capacity, uint32_t& source, uint16_t& sourcePort, unsigned& index);

    void close (int fd);
} // namespace mdnsSocket
} // namespace kestrelix
