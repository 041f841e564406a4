/*
 * Runs a multicast DNS responder for one service instance on a worker thread. `start` lists the
 * usable IPv4 interfaces, opens one shared UDP socket, joins the group on each interface that
 * accepts it and configures `answerer`. Only then does it launch `run`, which sends an
 * announcement and then polls the socket, handing each datagram to `answerer`. Every reply goes
 * back out through `sendOut`. `answerer` is touched only under `lock`, while `interfaces` and
 * `socketFd` change only when no worker thread exists. `stop` joins the thread first, then sends
 * the goodbye and closes the socket.
 */
#include "platform/mdns/MdnsResponder.h"
#include "platform/mdns/MdnsSocket.h"

#include <poll.h>
#include <unistd.h>

namespace kestrelix
{
// Stopping here sends the goodbye and joins the worker before the members it uses are destroyed.
MdnsResponder::~MdnsResponder()
{
    stop();
}

std::string MdnsResponder::hostLabel()
{
    char name[256] {};

    // Passing one byte less than the buffer keeps the zeroed last byte, so the name stays
    // terminated even when it is truncated.
    if (gethostname (name, sizeof (name) - 1) != 0)
        return "tessane";

    std::string label (name);
    // Keeps the text before the first dot, so "studio.local" becomes "studio". With no dot, `find`
    // returns npos and the whole name is kept.
    label = label.substr (0, label.find ('.'));

    if (label.empty() || label.size() > mdns::maxLabelLength)
        return "tessane";

    return label;
}

bool MdnsResponder::start (const std::string& instanceLabel, uint16_t port, const std::string& sampleRateText)
{
    // A restart first says goodbye for the old records and joins the old thread, before the socket
    // and interface list are replaced.
    stop();

    auto usable = mdnsEnumerateInterfaces();
    const int fd = usable.empty() ? -1 : mdnsSocket::openShared5353();

    if (fd < 0)
        return false;

    std::vector<MdnsInterface> joined;

    // Only interfaces whose group join succeeded are kept, and their positions become the slots
    // that `run` and `sendOut` use.
    for (const auto& item : usable)
        if (mdnsSocket::joinGroup (fd, item.index, item.address))
            joined.push_back (item);

    {
        const std::lock_guard<std::mutex> guard (lock);

        // On failure only the new socket is closed, and `socketFd` is still -1 from the earlier
        // `stop`.
        if (joined.empty() || ! answerer.configure (instanceLabel, hostLabel(), port, sampleRateText, joined))
        {
            mdnsSocket::close (fd);
            return false;
        }
    }

    // These plain members are written before the thread is created, so `run` sees them without
    // locking.
    interfaces = joined;
    socketFd = fd;
    stopRequested = false;
    reannounce = false;
    worker = std::thread ([this]
                          { run(); });
    return true;
}

void MdnsResponder::stop()
{
    if (worker.joinable())
    {
        // The worker checks this flag at least once per 250 ms poll, which bounds how long the
        // join waits.
        stopRequested = true;
        worker.join();
    }

    if (socketFd >= 0)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            // The goodbye is sent from this thread after the join, so `sendOut` reads `interfaces`
            // and `socketFd` with no worker running.
            answerer.announce (true, MdnsAnswerer::Clock::now(), [this] (const MdnsOutgoing& m)
                               { sendOut (m); });
        }
        mdnsSocket::close (socketFd);
        socketFd = -1;
        interfaces.clear();
    }
}

void MdnsResponder::setSampleRateText (const std::string& text)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        answerer.setSampleRateText (text);
    }
    // The flag is raised after the lock is released. Several changes before the worker's next turn
    // produce a single announcement, because `run` clears the flag with `exchange`.
    reannounce = true;
}

void MdnsResponder::sendOut (const MdnsOutgoing& message)
{
    if (message.toGroup)
    {
        // A slot past the end, such as the one `run` passes for an unknown interface, drops the
        // group send.
        if (message.interfaceSlot < interfaces.size())
            mdnsSocket::sendToGroup (socketFd, interfaces[message.interfaceSlot].index, message.data, message.size);
    }
    else
    {
        mdnsSocket::sendTo (socketFd, message.address, message.port, message.data, message.size);
    }
}

void MdnsResponder::run()
{
    const auto send = [this] (const MdnsOutgoing& m)
    { sendOut (m); };

    {
        const std::lock_guard<std::mutex> guard (lock);
        answerer.announce (false, MdnsAnswerer::Clock::now(), send);
    }

    while (! stopRequested)
    {
        if (reannounce.exchange (false))
        {
            const std::lock_guard<std::mutex> guard (lock);
            answerer.announce (false, MdnsAnswerer::Clock::now(), send);
        }

        pollfd watched { socketFd, POLLIN, 0 };

        // Timeouts and poll errors both loop back, so stop and reannounce requests are noticed
        // within 250 ms.
        if (poll (&watched, 1, 250) <= 0)
            continue;

        // A bounded number of datagrams per turn keeps stop responsive under a flood.
        for (int i = 0; i < 64 && ! stopRequested; ++i)
        {
            uint32_t source = 0;
            uint16_t sourcePort = 0;
            unsigned index = 0;
            const auto received = mdnsSocket::receive (socketFd, receiveBuffer.data(), receiveBuffer.size(), source,
                                                       sourcePort, index);
            // A negative result means there is nothing left to read, or the datagram was truncated
            // or not IPv4, and it ends this batch.
            if (received < 0)
                break;

            // When no interface matches, for example index 0 for an unknown interface, `slot` ends
            // equal to `interfaces.size()`.
            size_t slot = 0;
            while (slot < interfaces.size() && interfaces[slot].index != index)
                ++slot;

            // Taking the lock per datagram means `setSampleRateText` waits for at most one
            // datagram's handling.
            const std::lock_guard<std::mutex> guard (lock);
            answerer.handleDatagram (receiveBuffer.data(), static_cast<size_t> (received), slot, source, sourcePort,
                                     MdnsAnswerer::Clock::now(), send);
        }
    }
}
} // namespace kestrelix
