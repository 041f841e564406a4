#include "platform/linux/UdpSocket.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

// All of 127/8 belongs to the loopback interface, so a socket bound to all
// interfaces is reached at 127.0.0.2 as well as at 127.0.0.1, while the
// system answers from 127.0.0.1 unless told otherwise: the same situation as
// a host with two addresses on one network.
namespace kestrelix
{
namespace
{
    constexpr uint32_t loopback (uint32_t last) { return 0x7f000000u | last; }
    constexpr uint32_t kNotLocal = 0xc0000201u; // 192.0.2.1, a documentation address

    struct Arrival
    {
        std::vector<uint8_t> bytes;
        Ipv4Endpoint from;
        uint32_t reached = 0;
    };

    // The next datagram within two seconds (empty bytes when none came).
    Arrival next (UdpSocket& socket)
    {
        Arrival arrival;
        if (! socket.waitUntilReadable (2000))
            return arrival;
        std::vector<uint8_t> buffer (256);
        int length = 0;
        if (socket.receive (buffer.data(), int (buffer.size()), length, arrival.from, &arrival.reached)
            == UdpSocket::ReceiveStatus::datagram)
            arrival.bytes.assign (buffer.begin(), buffer.begin() + length);
        return arrival;
    }
} // namespace

TEST (UdpSocketAddresses, ReportsTheLocalAddressEachDatagramReached)
{
    UdpSocket server, peer;
    ASSERT_TRUE (server.bindTo (0));
    ASSERT_TRUE (peer.bindToLoopback (0));

    for (const auto address : { loopback (2), loopback (1), loopback (77) })
    {
        SCOPED_TRACE ((Ipv4Endpoint { address, 0 }.addressText()));
        const uint8_t datagram[] = { 'S', 'U', 'B', 'S', 1 };
        ASSERT_TRUE (peer.send ({ address, uint16_t (server.getBoundPort()) }, datagram, sizeof (datagram)));
        const auto arrival = next (server);
        ASSERT_EQ (arrival.bytes.size(), sizeof (datagram));
        EXPECT_EQ (arrival.reached, address);
        EXPECT_EQ (arrival.from.address, loopback (1));
        EXPECT_EQ (arrival.from.port, peer.getBoundPort());
    }
}

// Single sends and batches (longer than one system call's worth) each go out
// from the address asked for, 0 meaning the system's choice; a source that is
// not this host's loses only its own datagram.
TEST (UdpSocketAddresses, SendsEachDatagramFromTheAddressAskedFor)
{
    UdpSocket server, peer;
    ASSERT_TRUE (server.bindTo (0));
    ASSERT_TRUE (peer.bindToLoopback (0));
    const Ipv4Endpoint target { loopback (1), uint16_t (peer.getBoundPort()) };
    const uint8_t one[] = { 1 };

    ASSERT_TRUE (server.send (target, one, 1));
    const auto systemsChoice = next (peer).from.address;
    ASSERT_NE (systemsChoice, loopback (2)) << "the test needs an address the system would not pick itself";

    ASSERT_TRUE (server.send (target, one, 1, loopback (2)));
    const auto single = next (peer);
    EXPECT_EQ (single.from.address, loopback (2));
    EXPECT_EQ (single.from.port, server.getBoundPort());
    EXPECT_FALSE (server.send (target, one, 1, kNotLocal)) << "a foreign source is refused";

    const uint32_t cycle[] = { loopback (2), 0, loopback (3), kNotLocal, loopback (4) };
    constexpr int count = UdpSocket::maxBatch + 6;
    std::vector<Ipv4Endpoint> targets (count, target);
    std::vector<uint32_t> sources (count);
    std::vector<std::vector<uint8_t>> payloads (count);
    std::vector<const uint8_t*> data (count);
    std::vector<int> lengths (count, 1);
    for (int i = 0; i < count; ++i)
    {
        sources[size_t (i)] = cycle[size_t (i) % std::size (cycle)];
        payloads[size_t (i)] = { uint8_t (i) };
        data[size_t (i)] = payloads[size_t (i)].data();
    }
    server.sendBatch (targets.data(), data.data(), lengths.data(), count, sources.data());

    for (int i = 0; i < count; ++i)
    {
        const auto source = sources[size_t (i)];
        if (source == kNotLocal)
            continue;
        SCOPED_TRACE (i);
        const auto arrival = next (peer);
        ASSERT_EQ (arrival.bytes, std::vector<uint8_t> { uint8_t (i) }) << "lost, or out of order";
        EXPECT_EQ (arrival.from.address, source == 0 ? systemsChoice : source);
        EXPECT_EQ (arrival.from.port, server.getBoundPort());
    }
    EXPECT_FALSE (peer.waitUntilReadable (50)) << "nothing from the foreign source arrived";

    // Without sources a batch goes out from the system's choice.
    server.sendBatch (targets.data(), data.data(), lengths.data(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ (next (peer).from.address, systemsChoice);
}
} // namespace kestrelix
