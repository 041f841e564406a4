#pragma once

#include "platform/mdns/MdnsBrowseTable.h"

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace kestrelix
{
// Our own multicast DNS browser for "_kestrelix._udp", used when no Avahi
// daemon runs. From an ephemeral port on every usable IPv4 interface it asks
// every 5 seconds for the service type with the unicast-response bit and
// reads the answers through MdnsBrowseTable; found and lost Senders go to
// the events, on the worker thread, never after stop returns.
class MdnsBrowser
{
public:
    explicit MdnsBrowser (MdnsBrowseTable::Events events);
    ~MdnsBrowser();

    MdnsBrowser (const MdnsBrowser&) = delete;
    MdnsBrowser& operator= (const MdnsBrowser&) = delete;

    // Restarts on the interfaces present now. False when none could be used.
    bool start();

    // Ends the worker within about 250 ms and closes the sockets.
    void stop();

    static constexpr auto queryInterval = std::chrono::seconds (5);

private:
    void run();
    void ask (const MdnsName& name, uint16_t type);

    MdnsBrowseTable::Events events;
    MdnsBrowseTable table;
    std::vector<MdnsInterface> interfaces;
    std::vector<int> sockets; // parallel to interfaces
    std::thread worker;
    std::atomic<bool> stopRequested { false };
    std::array<uint8_t, 2048> receiveBuffer {};
    std::array<uint8_t, 512> queryBuffer {};
};
} // namespace kestrelix
