/*
 * Thin POSIX wrappers for IPv4 multicast DNS sockets. Addresses and ports enter in host order and
 * are converted here. `openShared5353` and `joinGroup` build the listening socket, and
 * `openEphemeral` builds a socket bound to one interface on a kernel-chosen port. `sendToGroup`
 * picks the outgoing interface on each call before sending to the group. `receive` reads one
 * datagram with `recvmsg` and recovers the arrival interface from the `IP_PKTINFO` control data
 * that `openShared5353` enables. No state is kept between calls.
 */
#include "platform/mdns/MdnsSocket.h"
#include "platform/mdns/MdnsMessage.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace kestrelix::mdnsSocket
{
namespace
{
    int newSocket()
    {
        // Non-blocking, so sends and receives return at once instead of stalling the caller.
        // Close-on-exec keeps the descriptor out of programs started by exec.
        const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);

        if (fd < 0)
            return -1;

        // RFC 6762 section 11: every mDNS packet goes out with TTL 255.
        const int ttl = 255, on = 1;
        // The results of these option calls are not checked, so the socket is returned even if one
        // of them fails.
        setsockopt (fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof (ttl));
        setsockopt (fd, IPPROTO_IP, IP_TTL, &ttl, sizeof (ttl));
        // With loopback on, other mDNS software on this machine also receives what this socket
        // sends.
        setsockopt (fd, IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof (on));
        return fd;
    }

    sockaddr_in socketAddress (uint32_t address, uint16_t port)
    {
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        // For example, `INADDR_ANY` (0) stays 0, and port 5353 is byte-swapped into network order.
        sa.sin_addr.s_addr = htonl (address);
        sa.sin_port = htons (port);
        return sa;
    }
} // namespace

int openShared5353()
{
    const int fd = newSocket();

    if (fd < 0)
        return -1;

    const int on = 1;
    // Both reuse options let several processes bind the same port. If another process holds it
    // without them, `bind` below fails and -1 is returned.
    setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
    setsockopt (fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof (on));
    // The kernel then attaches an `in_pktinfo` to each received datagram, which `receive` reads to
    // learn the interface.
    setsockopt (fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof (on));
    const auto sa = socketAddress (INADDR_ANY, mdns::port);

    if (::bind (fd, reinterpret_cast<const sockaddr*> (&sa), sizeof (sa)) != 0)
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

bool joinGroup (int fd, unsigned index, uint32_t interfaceAddress)
{
    // `ip_mreqn` carries both the interface address and the interface index for the join.
    ip_mreqn request {};
    request.imr_multiaddr.s_addr = htonl (mdns::groupAddress);
    request.imr_address.s_addr = htonl (interfaceAddress);
    request.imr_ifindex = static_cast<int> (index);
    return setsockopt (fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof (request)) == 0;
}

int openEphemeral (uint32_t address, unsigned index)
{
    const int fd = newSocket();

    if (fd < 0)
        return -1;

    // `IP_MULTICAST_IF` fixes the interface for multicast sends, and binding to port 0 makes the
    // kernel pick a free source port.
    ip_mreqn outgoing {};
    outgoing.imr_address.s_addr = htonl (address);
    outgoing.imr_ifindex = static_cast<int> (index);
    const auto sa = socketAddress (address, 0);

    if (setsockopt (fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof (outgoing)) != 0
        || ::bind (fd, reinterpret_cast<const sockaddr*> (&sa), sizeof (sa)) != 0)
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

bool sendToGroup (int fd, unsigned index, const uint8_t* data, size_t size)
{
    ip_mreqn outgoing {};
    // Only the index is set, and the zeroed address leaves the source address to the kernel.
    outgoing.imr_ifindex = static_cast<int> (index);

    // The choice stays on the socket until the next call, so every group send sets it again.
    if (setsockopt (fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof (outgoing)) != 0)
        return false;

    return sendTo (fd, mdns::groupAddress, mdns::port, data, size);
}

bool sendTo (int fd, uint32_t address, uint16_t port, const uint8_t* data, size_t size)
{
    const auto sa = socketAddress (address, port);
    // A send counts only when the whole datagram left. `MSG_DONTWAIT` fails instead of waiting on
    // a full buffer, and `MSG_NOSIGNAL` suppresses SIGPIPE.
    return ::sendto (fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*> (&sa), sizeof (sa))
           == static_cast<ssize_t> (size);
}

long receive (int fd, uint8_t* buffer, size_t capacity, uint32_t& source, uint16_t& sourcePort, unsigned& index)
{
    sockaddr_in from {};
    iovec io { buffer, capacity };
    // The buffer is sized for one `in_pktinfo` and aligned so the CMSG macros read aligned
    // headers.
    alignas (cmsghdr) char control[CMSG_SPACE (sizeof (in_pktinfo))] {};
    msghdr message {};
    message.msg_name = &from;
    message.msg_namelen = sizeof (from);
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof (control);

    const auto received = ::recvmsg (fd, &message, MSG_DONTWAIT);

    // Truncated datagrams are rejected rather than passed on in part, as are sources that are not
    // IPv4.
    if (received < 0 || (message.msg_flags & MSG_TRUNC) != 0 || from.sin_family != AF_INET)
        return -1;

    source = ntohl (from.sin_addr.s_addr);
    sourcePort = ntohs (from.sin_port);
    // The index stays 0 when no packet-info message arrives.
    index = 0;

    for (auto* c = CMSG_FIRSTHDR (&message); c != nullptr; c = CMSG_NXTHDR (&message, c))
    {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
        {
            in_pktinfo info {};
            // Copied out because `CMSG_DATA` need not be aligned for `in_pktinfo`.
            std::memcpy (&info, CMSG_DATA (c), sizeof (info));
            index = static_cast<unsigned> (info.ipi_ifindex);
        }
    }

    return static_cast<long> (received);
}

void close (int fd)
{
    // Negative descriptors are ignored, so closing -1 is harmless.
    if (fd >= 0)
        ::close (fd);
}
} // namespace kestrelix::mdnsSocket
