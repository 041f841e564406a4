#pragma once

#include "platform/linux/UdpSocket.h"

#include <cstddef>
#include <cstdint>

namespace kestrelix
{
// The UDP socket of one Receiver session. It talks to exactly one peer (the
// Sender, or the relay of a "JOIN" session) and hands on only whole datagrams
// that come from that peer's address and port: anything else that reaches
// the port is dropped before it is looked at. Owned by the engine thread.
class PeerSocket
{
public:
    // Binds to a free port on all interfaces. False when no socket can be bound.
    bool bindAnyPort() noexcept;
    // The bound port in host order, 0 when unbound.
    int getLocalPort() const noexcept { return socket.getBoundPort(); }

    void setPeer (const Ipv4Endpoint& peer) noexcept;
    bool hasPeer() const noexcept { return peerKnown; }

    // Sends one datagram to the peer; nothing without a peer. Errors ignored.
    void sendToPeer (const uint8_t* data, size_t length) noexcept;

    // Waits at most `milliseconds` for a datagram. False on time-out or error.
    bool waitReadable (int milliseconds) noexcept { return socket.waitUntilReadable (milliseconds); }

    // Reads one waiting datagram without blocking. Returns its length when it
    // came from the peer and fitted `capacity`, else 0 (a longer one is
    // dropped, never handed on cut short).
    int receiveFromPeer (uint8_t* buffer, int capacity) noexcept;

private:
    UdpSocket socket;
    Ipv4Endpoint peerEndpoint;
    bool peerKnown = false;
};
} // namespace kestrelix
