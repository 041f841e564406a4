/*
 * Runs the browser's worker. start opens one ephemeral-port socket per usable interface and
 * launches run. run repeats the service-type PTR question every queryInterval, polls every socket,
 * hands each datagram and its arrival interface to the table, then asks the table's follow-up
 * questions. sockets and interfaces are filled together, so index i names the same interface in
 * both. stop joins the worker before closing sockets, and start and the destructor both go through
 * it.
 */
#include "platform/mdns/MdnsBrowser.h"
#include "platform/mdns/MdnsSocket.h"

#include <poll.h>

namespace kestrelix
{
MdnsBrowser::MdnsBrowser (MdnsBrowseTable::Events e) : events (std::move (e)) {}

MdnsBrowser::~MdnsBrowser()
{
    stop();
}

bool MdnsBrowser::start()
{
    // A second start first ends the running worker and drops the old sockets, so interfaces are
    // read afresh each time.
    stop();

    for (const auto& item : mdnsEnumerateInterfaces())
    {
        const int fd = mdnsSocket::openEphemeral (item.address, item.index);

        // An interface whose socket fails to open is skipped; the others still serve.
        if (fd >= 0)
        {
            interfaces.push_back (item);
            sockets.push_back (fd);
        }
    }

    if (sockets.empty())
        return false;

    // A fresh table, so Senders known to a previous run are not carried over.
    table = MdnsBrowseTable {};
    stopRequested = false;
    worker = std::thread ([this]
                          { run(); });
    return true;
}

void MdnsBrowser::stop()
{
    if (worker.joinable())
    {
        stopRequested = true;
        // Joined before the sockets close, so the worker never polls or reads a closed descriptor.
        worker.join();
    }

    for (const int fd : sockets)
        mdnsSocket::close (fd);

    sockets.clear();
    interfaces.clear();
}

void MdnsBrowser::ask (const MdnsName& name, uint16_t type)
{
    // Ephemeral-port sockets only hear answers sent straight back to them.
    const auto length = mdnsBuildQuery (queryBuffer.data(), queryBuffer.size(), 0, name, type,
                                        mdns::classIn | mdns::unicastResponseBit);
    // A query that fails to encode sends nothing.
    if (length <= 0)
        return;

    for (size_t i = 0; i < sockets.size(); ++i)
        mdnsSocket::sendToGroup (sockets[i], interfaces[i].index, queryBuffer.data(), static_cast<size_t> (length));
}

void MdnsBrowser::run()
{
    using Clock = MdnsBrowseTable::Clock;
    const MdnsName serviceType { "_kestrelix", "_udp", "local" };
    auto lastQuestion = Clock::now();
    // The first question goes out at once rather than after one interval.
    ask (serviceType, mdns::typePtr);

    std::vector<pollfd> watched;
    for (const int fd : sockets)
        watched.push_back ({ fd, POLLIN, 0 });

    while (! stopRequested)
    {
        const auto now = Clock::now();

        if (now - lastQuestion >= queryInterval)
        {
            ask (serviceType, mdns::typePtr);
            lastQuestion = now;
        }

        table.expire (now, events);

        for (auto& item : watched)
            item.revents = 0;

        // The 250 ms timeout bounds how long a stop request waits. A timeout or error skips
        // reading, but the next turn still re-asks and expires.
        if (poll (watched.data(), static_cast<nfds_t> (watched.size()), 250) <= 0)
            continue;

        for (size_t i = 0; i < watched.size() && ! stopRequested; ++i)
        {
            if ((watched[i].revents & POLLIN) == 0)
                continue;

            // A bounded number of datagrams per socket and turn keeps stop prompt.
            for (int n = 0; n < 32; ++n)
            {
                uint32_t source = 0;
                uint16_t sourcePort = 0;
                unsigned index = 0;
                const auto received = mdnsSocket::receive (sockets[i], receiveBuffer.data(), receiveBuffer.size(),
                                                           source, sourcePort, index);
                // A negative result ends this socket's batch for this turn.
                if (received < 0)
                    break;

                table.handleDatagram (receiveBuffer.data(), static_cast<size_t> (received), interfaces[i], source,
                                      sourcePort, Clock::now(), events);
            }
        }

        // Asked after reading, so answers just received can already complete instances.
        for (const auto& [name, type] : table.followUpQuestions (Clock::now()))
            ask (name, type);
    }
}
} // namespace kestrelix
