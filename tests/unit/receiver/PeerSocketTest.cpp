/*
 * Checks that PeerSocket binds a UDP port, takes datagrams only from the one peer it has been
 * given, and sends only to that peer. A real UdpSocket on loopback plays both the peer and a
 * stranger. Every test sets the peer after binding, because before that nothing is taken in or
 * sent out.
 */
#include "receiver/PeerSocket.h"

#include "platform/linux/UdpSocket.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrelix
{
namespace
{
    // Loopback address with the given port, narrowed to 16 bits.
    Ipv4Endpoint loopbackEndpoint (int port) { return { INADDR_LOOPBACK, uint16_t (port) }; }
} // namespace

// Only whole datagrams from the peer's address and port are handed on.
TEST (PeerSocket, HandsOnOnlyWholeDatagramsFromThePeer)
{
    PeerSocket socket;
    ASSERT_TRUE (socket.bindAnyPort());
    ASSERT_TRUE (socket.bindAnyPort()) << "binding again keeps the bound socket";
    const int port = socket.getLocalPort();
    ASSERT_GT (port, 0);

    UdpSocket peer, stranger;
    ASSERT_TRUE (peer.bindToLoopback (0));
    ASSERT_TRUE (stranger.bindToLoopback (0));

    const std::vector<uint8_t> small (40, 0x11), large (200, 0x22);
    // The 100-byte buffer lies between the 40-byte and 200-byte datagrams, so only the large one
    // fails to fit.
    std::vector<uint8_t> buffer (100, 0);

    struct Case
    {
        const char* name;
        UdpSocket* sender;
        const std::vector<uint8_t>* datagram;
        bool peerSet;
        int expected;
    };
    // The cases run in order: the first sends before any peer is set, and the peer stays set for
    // all later cases.
    const Case cases[] = {
        { "before the peer is known", &peer, &small, false, 0 },
        { "from the peer", &peer, &small, true, 40 },
        { "from another port", &stranger, &small, true, 0 },
        { "longer than the buffer", &peer, &large, true, 0 },
    };
    for (const auto& c : cases)
    {
        if (c.peerSet && ! socket.hasPeer())
            socket.setPeer (loopbackEndpoint (peer.getBoundPort()));
        ASSERT_TRUE (c.sender->send (loopbackEndpoint (port), c.datagram->data(), int (c.datagram->size()))) << c.name;
        // Waiting until the socket is readable first means a zero result is a rejected datagram,
        // not one still on its way.
        ASSERT_TRUE (socket.waitReadable (2000)) << c.name;
        EXPECT_EQ (socket.receiveFromPeer (buffer.data(), int (buffer.size())), c.expected) << c.name;
    }
    EXPECT_FALSE (socket.waitReadable (0)) << "every datagram was read, handed on or not";
    EXPECT_EQ (socket.receiveFromPeer (buffer.data(), int (buffer.size())), 0);
}

TEST (PeerSocket, SendsOnlyToTheKnownPeer)
{
    PeerSocket socket;
    ASSERT_TRUE (socket.bindAnyPort());
    UdpSocket peer;
    ASSERT_TRUE (peer.bindToLoopback (0));

    const uint8_t hello[] = { 1, 2, 3 };
    socket.sendToPeer (hello, sizeof (hello));
    EXPECT_FALSE (peer.waitUntilReadable (100)) << "nothing goes out without a peer";

    socket.setPeer (loopbackEndpoint (peer.getBoundPort()));
    socket.sendToPeer (hello, sizeof (hello));
    // Neither the zero-length send nor the null one may produce a datagram, so only the 3-byte one
    // arrives.
    socket.sendToPeer (hello, 0);
    socket.sendToPeer (nullptr, 3);
    ASSERT_TRUE (peer.waitUntilReadable (2000));

    uint8_t buffer[16] {};
    int length = 0;
    Ipv4Endpoint from;
    ASSERT_EQ (peer.receive (buffer, sizeof (buffer), length, from), UdpSocket::ReceiveStatus::datagram);
    EXPECT_EQ (length, 3);
    // The datagram must come from the port PeerSocket bound, since the peer will only answer that
    // address.
    EXPECT_EQ (from.port, socket.getLocalPort());
    EXPECT_EQ (buffer[2], 3);
    EXPECT_FALSE (peer.waitUntilReadable (100)) << "empty and null datagrams are not sent";
}
} // namespace kestrelix
