#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cstdint>
#include <string>

namespace kestrelix
{
// An IPv4 address and UDP port, both in host byte order. Peers are compared
// by these numbers, never by text.
struct Ipv4Endpoint
{
    uint32_t address = 0;
    uint16_t port = 0;

    bool operator== (const Ipv4Endpoint& other) const noexcept { return address == other.address && port == other.port; }
    bool operator!= (const Ipv4Endpoint& other) const noexcept { return ! (*this == other); }

    // Dotted-quad text of the address (for logs and tests).
    std::string addressText() const;
    // Parses dotted-quad text; false for anything else (names included).
    static bool parseAddress (const std::string& text, uint32_t& address) noexcept;
};

// A non-blocking IPv4 UDP socket of our own. Unlike juce::DatagramSocket it
// never sets SO_REUSEADDR, so binding a port that another socket holds fails
// instead of silently sharing it; it reports truncated datagrams so callers
// can drop them; and it sends only to numeric endpoints, so the streaming
// loop never resolves a name.
//
// A socket bound to all interfaces also reports which local address each
// datagram reached, and can send from a chosen local address: a host with
// several addresses must answer a peer from the one that peer wrote to, or
// a peer that checks where its datagrams come from never hears the answer.
//
// One thread uses a socket at a time (its owner's network thread), except
// that close() may be called once that thread has stopped.
class UdpSocket
{
public:
    enum class ReceiveStatus
    {
        datagram,  // `length` bytes of one datagram that fitted the buffer
        truncated, // a datagram larger than the buffer arrived and was dropped
        empty,     // nothing waiting
        failed     // a read error; end the current read pass
    };

    UdpSocket() = default;
    ~UdpSocket();

    UdpSocket (const UdpSocket&) = delete;
    UdpSocket& operator= (const UdpSocket&) = delete;

    // Binds to `port` on all interfaces (0: any free port). False, with the
    // socket closed, when the port is outside 0..65535 or already taken.
    bool bindTo (int port);
    // Binds to the loopback interface only (tests and local peers).
    bool bindToLoopback (int port);

    bool isBound() const noexcept { return fd >= 0; }
    // The port the system chose; 0 when not bound.
    int getBoundPort() const noexcept { return boundPort; }

    // Waits at most `timeoutMs` for a datagram; true when one is waiting.
    bool waitUntilReadable (int timeoutMs) const noexcept;

    // Reads one datagram without waiting. When `localAddress` is given it
    // receives the local address the datagram reached (host order; 0 when
    // the system did not say), the one to answer that peer from.
    ReceiveStatus receive (uint8_t* buffer, int capacity, int& length, Ipv4Endpoint& from,
                           uint32_t* localAddress = nullptr) noexcept;

    // Sends one datagram from `fromAddress` (a local address, host order; 0
    // lets the system choose); false when the system refused it (the
    // datagram is lost).
    bool send (const Ipv4Endpoint& to, const uint8_t* data, int length, uint32_t fromAddress = 0) noexcept;

    // Sends `count` datagrams (datagram i: data[i], length[i] bytes, to to[i],
    // from fromAddresses[i] when that array is given and the entry is not 0)
    // in as few system calls as possible; returns how many the system took.
    static constexpr int maxBatch = 64;
    int sendBatch (const Ipv4Endpoint* to, const uint8_t* const* data, const int* lengths, int count,
                   const uint32_t* fromAddresses = nullptr) noexcept;

    void close() noexcept;

private:
    // Room for one IP_PKTINFO control message, aligned as the system needs.
    struct alignas (cmsghdr) PacketInfoControl
    {
        unsigned char bytes[CMSG_SPACE (sizeof (in_pktinfo))];
    };

    bool bindAddress (uint32_t address, int port);
    static void attachSource (msghdr& message, PacketInfoControl& control, uint32_t fromAddress) noexcept;

    int fd = -1;
    int boundPort = 0;
    // Scratch of sendBatch, sized once so sending never allocates.
    std::array<mmsghdr, maxBatch> batchHeaders {};
    std::array<iovec, maxBatch> batchVectors {};
    std::array<sockaddr_in, maxBatch> batchAddresses {};
    std::array<PacketInfoControl, maxBatch> batchControls {};
};
} // namespace kestrelix
