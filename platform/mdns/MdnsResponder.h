#pragma once

#include "platform/mdns/MdnsAnswerer.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrelix
{
// Our own multicast DNS responder for one "_kestrelix._udp" instance, used
// when no Avahi daemon runs. Listens on UDP 5353 (shared politely) on every
// usable IPv4 interface, announces at start and on a rate change, answers
// questions through MdnsAnswerer, and says goodbye on stop. IPv4 only; the
// interface list is taken at each start.
class MdnsResponder
{
public:
    MdnsResponder() = default;
    ~MdnsResponder();

    MdnsResponder (const MdnsResponder&) = delete;
    MdnsResponder& operator= (const MdnsResponder&) = delete;

    // Restarts with this instance label (one DNS label, already cut to 63
    // bytes), port and "sr" text. False when no interface could be used or
    // the names are invalid; a later start tries again.
    bool start (const std::string& instanceLabel, uint16_t port, const std::string& sampleRateText);

    // Goodbye on every interface, thread joined, sockets closed. Returns
    // within about 250 ms.
    void stop();

    // New "sr" text; announced by the responder thread within 250 ms. Any thread.
    void setSampleRateText (const std::string& text);

    bool isRunning() const noexcept { return worker.joinable(); }

    // This machine's first host-name label, or "tessane".
    static std::string hostLabel();

private:
    void run();
    void sendOut (const MdnsOutgoing& message);

    std::mutex lock; // guards answerer while messages are built and sent
    MdnsAnswerer answerer;
    std::vector<MdnsInterface> interfaces;
    int socketFd = -1;
    std::thread worker;
    std::atomic<bool> stopRequested { false };
    std::atomic<bool> reannounce { false };
    std::array<uint8_t, MdnsAnswerer::bufferSize> receiveBuffer {};
};
} // namespace kestrelix
