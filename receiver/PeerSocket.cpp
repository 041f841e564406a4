/*
 * Wraps one session's UDP socket so that only datagrams from the single configured peer endpoint
 * are passed on.
 */
#include "PeerSocket.h"

#include <limits>

namespace kestrelix
{
bool PeerSocket::bindAnyPort() noexcept
{
    // Port 0 lets the system choose a free port, and an already bound socket is kept.
    return socket.isBound() || socket.bindTo (0);
}

void PeerSocket::setPeer (const Ipv4Endpoint& peer) noexcept
{
    peerEndpoint = peer;
    peerKnown = true;
}

void PeerSocket::sendToPeer (const uint8_t* data, size_t length) noexcept
{
    // Lengths beyond int range are dropped rather than truncated to fit the socket's int length.
    if (! peerKnown || length > size_t (std::numeric_limits<int>::max()))
        return;
    (void) socket.send (peerEndpoint, data, int (length));
}

int PeerSocket::receiveFromPeer (uint8_t* buffer, int capacity) noexcept
{
    int length = 0;
    Ipv4Endpoint from;
    if (socket.receive (buffer, capacity, length, from) != UdpSocket::ReceiveStatus::datagram)
        return 0;
    return peerKnown && from == peerEndpoint ? length : 0;
}
} // namespace kestrelix
