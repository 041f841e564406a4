#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace kestrelix
{
// The UDP socket of one Receiver session. It talks to exactly one peer (the
// Sender, or the relay of a "JOIN" session) and hands on only datagrams that
// come from that peer's address and port: anything else that reaches the
// port is dropped before it is looked at. Owned by the engine thread.
class PeerSocket
{
public:
    PeerSocket() = default;
    ~PeerSocket();

    PeerSocket (const PeerSocket&) = delete;
    PeerSocket& operator= (const PeerSocket&) = delete;

    // Binds to a free port on all interfaces. False when no socket can be bound.
    bool bindAnyPort() noexcept;
    // The bound port in host order, 0 when unbound.
    int getLocalPort() const noexcept;

    void setPeer (const sockaddr_in& peer) noexcept;
    bool hasPeer() const noexcept { return peerKnown; }

    // Sends one datagram to the peer; nothing without a peer. Errors ignored.
    void sendToPeer (const uint8_t* data, size_t length) noexcept;

    // Waits at most `milliseconds` for a datagram. False on time-out or error.
    bool waitReadable (int milliseconds) noexcept;

    // Reads one waiting datagram without blocking (longer ones are cut to
    // `capacity`). Returns its length when it came from the peer, else 0.
    int receiveFromPeer (uint8_t* buffer, int capacity) noexcept;

private:
    int fd = -1;
    sockaddr_in peerAddress {};
    bool peerKnown = false;
};
} // namespace kestrelix
