/*
 * Provides a TCP listener bound to the loopback address and the connections it accepts, all on
 * non-blocking descriptors waited on with poll. Every wait also watches one eventfd, so a single
 * call to wake ends the wait the listener or any of its connections is in, and every later one.
 * Connections borrow the listener's wake descriptor and never close it. Timeouts are in
 * milliseconds, and receive and send measure theirs against one fixed deadline.
 */
#include "common/seams/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace kestrelix
{
namespace
{
    // Handles are stored as intptr_t; on Linux each one is an int descriptor.
    int descriptorOf (std::intptr_t handle) { return static_cast<int> (handle); }

    using Clock = std::chrono::steady_clock;

    int millisecondsUntil (Clock::time_point end)
    {
        // Goes negative once end has passed; waitFor clamps that to zero, so a late call still
        // polls once without waiting.
        return (int) std::chrono::duration_cast<std::chrono::milliseconds> (end - Clock::now()).count();
    }

    // Waits for fd to become ready for events, or the wake-up, or the time to
    // run out; true only when fd is ready and no wake-up came.
    bool waitFor (std::intptr_t fd, short events, std::intptr_t wakeUp, int timeoutMs)
    {
        // Slot 0 is the watched descriptor and slot 1 the wake-up; both revents start at zero.
        pollfd fds[2] = { { descriptorOf (fd), events, 0 }, { descriptorOf (wakeUp), POLLIN, 0 } };

        for (;;)
        {
            const int n = ::poll (fds, 2, std::max (0, timeoutMs));
            if (n < 0 && errno == EINTR)
                continue;
            // A wake-up wins even when fd is ready too, and only the event bits that were asked
            // for count as ready.
            return n > 0 && fds[1].revents == 0 && (fds[0].revents & events) != 0;
        }
    }
} // namespace

LoopbackListener::LoopbackListener()
{
    // Never read: once written it stays readable, so every later wait ends too.
    wakeHandle = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// A handle is only closed when it is 0 or more, so one that was never made is skipped.
LoopbackListener::~LoopbackListener()
{
    if (listenHandle >= 0)
        ::close (descriptorOf (listenHandle));
    if (wakeHandle >= 0)
        ::close (descriptorOf (wakeHandle));
}

void LoopbackListener::wake()
{
    const uint64_t one = 1;
    // The (void) ! silences the unused-result warning. Each write adds 1 to the counter, and
    // EFD_NONBLOCK keeps a write from ever blocking the caller.
    if (wakeHandle >= 0)
        (void) ! ::write (descriptorOf (wakeHandle), &one, sizeof (one));
}

// Tries ports firstPort up to firstPort + count - 1, stopping at 65535, and returns the first one
// that binds and listens. For example, listen (8000, 3) tries 8000, 8001 and 8002. It returns 0
// when none works or no socket can be made.
int LoopbackListener::listen (int firstPort, int count)
{
    for (int port = firstPort; port < firstPort + count && port <= 65535; ++port)
    {
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return 0;

        // Only lets us reuse a port whose old connections linger in TIME_WAIT;
        // a port that another program listens on still fails to bind.
        const int yes = 1;
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

        if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 && ::listen (fd, 8) == 0)
        {
            // A previous listening socket is closed only once a new one succeeds, so a failed call
            // keeps the old one.
            if (listenHandle >= 0)
                ::close (descriptorOf (listenHandle));
            listenHandle = fd;
            return port;
        }
        ::close (fd);
    }
    return 0;
}

bool LoopbackListener::waitForConnection (int timeoutMs)
{
    // False when there is no listening socket, on a wake-up, or when the time runs out.
    return listenHandle >= 0 && waitFor (listenHandle, POLLIN, wakeHandle, timeoutMs);
}

LoopbackListener::Connection LoopbackListener::accept()
{
    if (listenHandle < 0)
        return {};

    // The listening socket is non-blocking, so a client gone between poll and accept yields -1 and
    // an empty Connection instead of a hang.
    const int fd = ::accept4 (descriptorOf (listenHandle), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // The connection gets a copy of wakeHandle, so wake also ends its waits.
    return fd >= 0 ? Connection (fd, wakeHandle) : Connection();
}

LoopbackListener::Connection::~Connection()
{
    if (handle >= 0)
        ::close (descriptorOf (handle));
}

LoopbackListener::Connection::Connection (Connection&& other) noexcept
    : handle (other.handle), wakeHandle (other.wakeHandle)
{
    // Only handle is cleared: the wake descriptor is borrowed, so both objects may keep it.
    other.handle = -1;
}

LoopbackListener::Connection& LoopbackListener::Connection::operator= (Connection&& other) noexcept
{
    if (this != &other)
    {
        if (handle >= 0)
            ::close (descriptorOf (handle));
        handle = other.handle;
        wakeHandle = other.wakeHandle;
        other.handle = -1;
    }
    return *this;
}

// Returns what a single recv delivered, at most size bytes, or 0 on timeout, wake-up, error or a
// peer that closed. The deadline is fixed at entry, so retries after EINTR or EAGAIN share the
// same budget.
size_t LoopbackListener::Connection::receive (void* buffer, size_t size, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (isOpen() && waitFor (handle, POLLIN, wakeHandle, millisecondsUntil (end)))
    {
        const auto n = ::recv (descriptorOf (handle), buffer, size, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A recv of 0 means the peer stopped sending, and it is reported just like a timeout.
        return n > 0 ? (size_t) n : 0;
    }
    return 0;
}

size_t LoopbackListener::Connection::send (const void* bytes, size_t size, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);
    const auto* p = static_cast<const char*> (bytes);
    size_t sent = 0;

    // Loops until everything is sent or the deadline, a wake-up or an error stops it; the result
    // can be a partial count.
    while (sent < size && isOpen() && waitFor (handle, POLLOUT, wakeHandle, millisecondsUntil (end)))
    {
        // MSG_NOSIGNAL: a browser that already left must not end our process.
        const auto n = ::send (descriptorOf (handle), p + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        sent += (size_t) n;
    }
    return sent;
}

void LoopbackListener::Connection::finishSending()
{
    // SHUT_WR sends end-of-stream so the peer sees the reply is complete, while reading stays
    // possible and the destructor still closes the descriptor.
    if (handle >= 0)
        ::shutdown (descriptorOf (handle), SHUT_WR);
}
} // namespace kestrelix
