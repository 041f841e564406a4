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
std::string Ipv4Endpoint::addressText() const
{
    in_addr raw {};
    raw.s_addr = htonl (address);
    char text[INET_ADDRSTRLEN] {};
    inet_ntop (AF_INET, &raw, text, sizeof (text));
    return text;
}

bool Ipv4Endpoint::parseAddress (const std::string& text, uint32_t& parsed) noexcept
{
    in_addr raw {};
    if (inet_pton (AF_INET, text.c_str(), &raw) != 1)
        return false;
    parsed = ntohl (raw.s_addr);
    return true;
}

UdpSocket::~UdpSocket()
{
    close();
}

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
    close();
    if (port < 0 || port > 65535)
        return false;

    fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;

    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl (address);
    local.sin_port = htons (uint16_t (port));
    if (::bind (fd, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0)
    {
        close();
        return false;
    }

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
    return ::poll (&entry, 1, timeoutMs < 0 ? 0 : timeoutMs) > 0 && (entry.revents & POLLIN) != 0;
}

UdpSocket::ReceiveStatus UdpSocket::receive (uint8_t* buffer, int capacity, int& length, Ipv4Endpoint& from) noexcept
{
    length = 0;
    if (fd < 0 || buffer == nullptr || capacity <= 0)
        return ReceiveStatus::failed;

    sockaddr_in peer {};
    socklen_t peerSize = sizeof (peer);
    // MSG_TRUNC makes the kernel report the datagram's real length.
    const auto got = ::recvfrom (fd, buffer, size_t (capacity), MSG_DONTWAIT | MSG_TRUNC,
                                 reinterpret_cast<sockaddr*> (&peer), &peerSize);
    if (got < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? ReceiveStatus::empty
                                                                             : ReceiveStatus::failed;
    if (got > capacity)
        return ReceiveStatus::truncated;
    if (peer.sin_family != AF_INET)
        return ReceiveStatus::truncated;

    from.address = ntohl (peer.sin_addr.s_addr);
    from.port = ntohs (peer.sin_port);
    length = int (got);
    return ReceiveStatus::datagram;
}

bool UdpSocket::send (const Ipv4Endpoint& to, const uint8_t* data, int length) noexcept
{
    if (fd < 0 || data == nullptr || length <= 0 || to.port == 0)
        return false;

    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl (to.address);
    peer.sin_port = htons (to.port);
    const auto sent = ::sendto (fd, data, size_t (length), MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*> (&peer), sizeof (peer));
    return sent == length;
}

int UdpSocket::sendBatch (const Ipv4Endpoint* to, const uint8_t* const* data, const int* lengths, int count) noexcept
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
            address = {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl (to[i].address);
            address.sin_port = htons (to[i].port);
            auto& vector = batchVectors[size_t (prepared)];
            vector.iov_base = const_cast<uint8_t*> (data[i]);
            vector.iov_len = size_t (std::max (lengths[i], 0));
            auto& header = batchHeaders[size_t (prepared)];
            header = {};
            header.msg_hdr.msg_name = &address;
            header.msg_hdr.msg_namelen = sizeof (address);
            header.msg_hdr.msg_iov = &vector;
            header.msg_hdr.msg_iovlen = 1;
        }
        const auto done = ::sendmmsg (fd, batchHeaders.data(), unsigned (prepared), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (done <= 0)
        {
            // A datagram the system refuses (say, an unroutable peer) must
            // not hold back the rest: skip it and go on.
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
    fd = -1;
    boundPort = 0;
}
} // namespace kestrelix
