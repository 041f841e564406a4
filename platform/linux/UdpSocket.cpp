/*
 * Wraps a non-blocking IPv4 UDP socket: binding to all addresses or loopback, receiving and
 * sending one datagram with recvmsg and sendmsg, and sending many with sendmmsg. IP_PKTINFO
 * reports the local address each datagram reached and, on sending, fixes the source address, so a
 * reply leaves from the address the peer wrote to. Ipv4Endpoint holds host byte order, converted
 * only at the system calls here. sendBatch fills arrays kept in the object itself.
 */
#include "UdpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kestrelix
{
namespace
{
    // One datagram's header: its peer and its one buffer, no control data yet.
    msghdr messageFor (sockaddr_in& peer, iovec& vector) noexcept
    {
        // msg_name points at the caller's peer: recvmsg writes the sender there and updates
        // msg_namelen, while sendmsg reads the destination from it.
        msghdr message {};
        message.msg_name = &peer;
        message.msg_namelen = sizeof (peer);
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        return message;
    }

    sockaddr_in socketAddressOf (const Ipv4Endpoint& endpoint) noexcept
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (endpoint.address);
        address.sin_port = htons (endpoint.port);
        return address;
    }
} // namespace

std::string Ipv4Endpoint::addressText() const
{
    in_addr raw {};
    raw.s_addr = htonl (address);
    char text[INET_ADDRSTRLEN] {};
    // INET_ADDRSTRLEN fits the longest dotted quad plus its NUL, so the text always fits.
    inet_ntop (AF_INET, &raw, text, sizeof (text));
    return text;
}

bool Ipv4Endpoint::parseAddress (const std::string& text, uint32_t& parsed) noexcept
{
    in_addr raw {};
    // inet_pton for AF_INET accepts only the full four-part dotted form, so text such as "1.2.3"
    // is refused.
    if (inet_pton (AF_INET, text.c_str(), &raw) != 1)
        return false;
    parsed = ntohl (raw.s_addr);
    return true;
}

UdpSocket::~UdpSocket()
{
    close();
}

// Port 0 asks the system for a free port, which boundPort then reports.
bool UdpSocket::bindTo (int port)
{
    return bindAddress (INADDR_ANY, port);
}

bool UdpSocket::bindToLoopback (int port)
{
    return bindAddress (INADDR_LOOPBACK, port);
}

bool UdpSocket::bindAddress (uint32_t address, int port)
{
    // Any earlier socket is closed first, so a failed call leaves no socket open and boundPort at
    // 0.
    close();
    if (port < 0 || port > 65535)
        return false;

    fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;

    // Reports the local address each datagram reached. Without it the
    // socket still works, answering from the system's choice of address.
    const int on = 1;
    (void) ::setsockopt (fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof (on));

    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl (address);
    local.sin_port = htons (uint16_t (port));
    if (::bind (fd, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0)
    {
        close();
        return false;
    }

    // Reads back the port actually bound, which differs from port when port was 0.
    socklen_t size = sizeof (local);
    if (::getsockname (fd, reinterpret_cast<sockaddr*> (&local), &size) != 0)
    {
        close();
        return false;
    }
    boundPort = ntohs (local.sin_port);
    return true;
}

bool UdpSocket::waitUntilReadable (int timeoutMs) const noexcept
{
    if (fd < 0)
        return false;
    pollfd entry { fd, POLLIN, 0 };
    // A negative timeout means a check without waiting, not poll's wait forever.
    return ::poll (&entry, 1, timeoutMs < 0 ? 0 : timeoutMs) > 0 && (entry.revents & POLLIN) != 0;
}

UdpSocket::ReceiveStatus UdpSocket::receive (uint8_t* buffer, int capacity, int& length, Ipv4Endpoint& from,
                                             uint32_t* localAddress) noexcept
{
    // Cleared first, so every return other than datagram leaves length and the local address at 0.
    length = 0;
    if (localAddress != nullptr)
        *localAddress = 0;
    if (fd < 0 || buffer == nullptr || capacity <= 0)
        return ReceiveStatus::failed;

    sockaddr_in peer {};
    iovec vector { buffer, size_t (capacity) };
    PacketInfoControl control;
    auto message = messageFor (peer, vector);
    // The control buffer is offered only when the caller wants the local address; without it the
    // kernel has nowhere to put the packet info.
    if (localAddress != nullptr)
    {
        message.msg_control = control.bytes;
        message.msg_controllen = sizeof (control.bytes);
    }

    // MSG_TRUNC makes the kernel report the datagram's real length.
    const auto got = ::recvmsg (fd, &message, MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? ReceiveStatus::empty
                                                                           : ReceiveStatus::failed;
    // With MSG_TRUNC, got is the datagram's full length; for example, a 1500-byte datagram read
    // with capacity 1024 yields 1500, so it is reported truncated and is gone from the queue.
    if (got > capacity)
        return ReceiveStatus::truncated;
    // A missing or non-IPv4 sender address is reported as truncated too.
    if (message.msg_namelen < sizeof (peer) || peer.sin_family != AF_INET)
        return ReceiveStatus::truncated;

    if (localAddress != nullptr)
    {
        // If several packet-info headers come, the last one wins; with none, the local address
        // stays 0.
        for (auto* header = CMSG_FIRSTHDR (&message); header != nullptr; header = CMSG_NXTHDR (&message, header))
        {
            if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_PKTINFO
                || header->cmsg_len < CMSG_LEN (sizeof (in_pktinfo)))
                continue;
            in_pktinfo info {};
            std::memcpy (&info, CMSG_DATA (header), sizeof (info));
            // ipi_spec_dst, not ipi_addr: for a datagram sent to a broadcast
            // address it is the local address to answer from.
            *localAddress = ntohl (info.ipi_spec_dst.s_addr);
        }
    }

    from.address = ntohl (peer.sin_addr.s_addr);
    from.port = ntohs (peer.sin_port);
    length = int (got);
    return ReceiveStatus::datagram;
}

void UdpSocket::attachSource (msghdr& message, PacketInfoControl& control, uint32_t fromAddress) noexcept
{
    // A source of 0 attaches no control data, leaving the source address to the system.
    if (fromAddress == 0)
    {
        message.msg_control = nullptr;
        message.msg_controllen = 0;
        return;
    }
    // msg_control and msg_controllen must be set before CMSG_FIRSTHDR, which reads them to find
    // the first header.
    std::memset (control.bytes, 0, sizeof (control.bytes));
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof (control.bytes);
    auto* header = CMSG_FIRSTHDR (&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN (sizeof (in_pktinfo));
    // Only the source is fixed; the interface (ipi_ifindex 0) is left to
    // routing, as for any other datagram to that peer.
    in_pktinfo info {};
    info.ipi_spec_dst.s_addr = htonl (fromAddress);
    std::memcpy (CMSG_DATA (header), &info, sizeof (info));
}

bool UdpSocket::send (const Ipv4Endpoint& to, const uint8_t* data, int length, uint32_t fromAddress) noexcept
{
    // Empty datagrams and port 0 are refused without a system call.
    if (fd < 0 || data == nullptr || length <= 0 || to.port == 0)
        return false;

    auto peer = socketAddressOf (to);
    iovec vector { const_cast<uint8_t*> (data), size_t (length) };
    PacketInfoControl control;
    auto message = messageFor (peer, vector);
    attachSource (message, control, fromAddress);
    const auto sent = ::sendmsg (fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    // True only when the whole datagram went out.
    return sent == length;
}

// Sends count datagrams in groups of at most maxBatch per sendmmsg, skipping any the system
// refuses. The result counts skipped ones too. For example, with count 5, if sendmmsg sends 3 and
// then refuses the 4th, sent goes 3, 4, then 5. A count of 0 or less sends nothing and returns 0.
int UdpSocket::sendBatch (const Ipv4Endpoint* to, const uint8_t* const* data, const int* lengths, int count,
                          const uint32_t* fromAddresses) noexcept
{
    if (fd < 0 || to == nullptr || data == nullptr || lengths == nullptr)
        return 0;

    int sent = 0;
    while (sent < count)
    {
        int prepared = 0;
        for (; prepared < maxBatch && sent + prepared < count; ++prepared)
        {
            const auto i = size_t (sent + prepared);
            auto& address = batchAddresses[size_t (prepared)];
            address = socketAddressOf (to[i]);
            auto& vector = batchVectors[size_t (prepared)];
            vector.iov_base = const_cast<uint8_t*> (data[i]);
            // A negative length is sent as an empty datagram.
            vector.iov_len = size_t (std::max (lengths[i], 0));
            auto& header = batchHeaders[size_t (prepared)];
            // Each header is zeroed, so no msg_len or flags from an earlier batch carry over.
            header = {};
            header.msg_hdr = messageFor (address, vector);
            const auto source = fromAddresses != nullptr ? fromAddresses[i] : 0u;
            // Each datagram can have its own source; a null fromAddresses leaves every source to
            // the system.
            attachSource (header.msg_hdr, batchControls[size_t (prepared)], source);
        }
        // sendmmsg stops at the first message that fails and returns how many went before it, or
        // -1 when the first one fails.
        const auto done = ::sendmmsg (fd, batchHeaders.data(), unsigned (prepared), MSG_DONTWAIT | MSG_NOSIGNAL);
        // Only the first prepared datagram was refused, so exactly one is skipped before preparing
        // again from the next.
        if (done <= 0)
        {
            // A datagram the system refuses (say, an unroutable peer, or a
            // source address this host no longer has) must not hold back
            // the rest: skip it and go on.
            ++sent;
            continue;
        }
        sent += done;
    }
    return sent;
}

void UdpSocket::close() noexcept
{
    if (fd >= 0)
        ::close (fd);
    // fd becomes -1 even when it was already closed, so close can be called again safely, which
    // the destructor and bindAddress rely on.
    fd = -1;
    boundPort = 0;
}
} // namespace kestrelix
