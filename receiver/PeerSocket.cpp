#include "PeerSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrelix
{
PeerSocket::~PeerSocket()
{
    if (fd >= 0)
        ::close (fd);
}

bool PeerSocket::bindAnyPort() noexcept
{
    if (fd >= 0)
        return true;

    fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;

    sockaddr_in any {};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl (INADDR_ANY);
    any.sin_port = 0;

    if (::bind (fd, reinterpret_cast<const sockaddr*> (&any), sizeof (any)) != 0)
    {
        ::close (fd);
        fd = -1;
        return false;
    }
    return true;
}

int PeerSocket::getLocalPort() const noexcept
{
    sockaddr_in local {};
    socklen_t size = sizeof (local);
    if (fd < 0 || ::getsockname (fd, reinterpret_cast<sockaddr*> (&local), &size) != 0)
        return 0;
    return ntohs (local.sin_port);
}

void PeerSocket::setPeer (const sockaddr_in& peer) noexcept
{
    peerAddress = peer;
    peerKnown = true;
}

void PeerSocket::sendToPeer (const uint8_t* data, size_t length) noexcept
{
    if (fd < 0 || ! peerKnown || data == nullptr || length == 0)
        return;

    (void) ::sendto (fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*> (&peerAddress),
                     sizeof (peerAddress));
}

bool PeerSocket::waitReadable (int milliseconds) noexcept
{
    if (fd < 0)
        return false;

    pollfd entry { fd, POLLIN, 0 };
    return ::poll (&entry, 1, milliseconds) > 0 && (entry.revents & POLLIN) != 0;
}

int PeerSocket::receiveFromPeer (uint8_t* buffer, int capacity) noexcept
{
    if (fd < 0 || buffer == nullptr || capacity <= 0)
        return 0;

    sockaddr_in from {};
    socklen_t fromSize = sizeof (from);
    const auto got = ::recvfrom (fd, buffer, static_cast<size_t> (capacity), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*> (&from), &fromSize);

    if (got <= 0 || ! peerKnown || fromSize < sizeof (from) || from.sin_family != AF_INET
        || from.sin_addr.s_addr != peerAddress.sin_addr.s_addr || from.sin_port != peerAddress.sin_port)
        return 0;

    return static_cast<int> (got);
}
} // namespace kestrelix
