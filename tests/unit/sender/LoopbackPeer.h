#pragma once

#include "platform/linux/UdpSocket.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace kestrelix::test
{
// A peer on loopback that talks to a Sender under test: sends control
// datagrams and collects what arrives, with bounded waits only.
class LoopbackPeer
{
public:
    explicit LoopbackPeer (int port = 0) { bound = socket.bindToLoopback (port); }

    bool isBound() const noexcept { return bound; }
    int port() const noexcept { return socket.getBoundPort(); }
    Ipv4Endpoint endpoint() const noexcept { return { 0x7f000001u, uint16_t (port()) }; }

    void send (int toPort, const std::vector<uint8_t>& bytes)
    {
        socket.send ({ 0x7f000001u, uint16_t (toPort) }, bytes.data(), int (bytes.size()));
    }
    void send (int toPort, const std::string& text) { send (toPort, std::vector<uint8_t> (text.begin(), text.end())); }
    // To another loopback address (all of 127/8 is this host's).
    void sendTo (const Ipv4Endpoint& to, const std::string& text)
    {
        socket.send (to, reinterpret_cast<const uint8_t*> (text.data()), int (text.size()));
    }

    // The next datagram, or an empty vector after `timeoutMs`; `source`, when
    // given, receives where it came from.
    std::vector<uint8_t> receive (int timeoutMs = 1000, Ipv4Endpoint* source = nullptr)
    {
        std::vector<uint8_t> buffer (70000);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (std::chrono::steady_clock::now() < deadline)
        {
            int length = 0;
            Ipv4Endpoint from;
            if (socket.receive (buffer.data(), int (buffer.size()), length, from) == UdpSocket::ReceiveStatus::datagram)
            {
                if (source != nullptr)
                    *source = from;
                buffer.resize (size_t (length));
                return buffer;
            }
            socket.waitUntilReadable (5);
        }
        return {};
    }

    // Everything that arrives within `windowMs`.
    std::vector<std::vector<uint8_t>> collect (int windowMs)
    {
        std::vector<std::vector<uint8_t>> all;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (windowMs);
        while (std::chrono::steady_clock::now() < deadline)
        {
            auto datagram = receive (5);
            if (! datagram.empty())
                all.push_back (std::move (datagram));
        }
        return all;
    }

    // The next datagram that starts with `magic`, skipping others.
    std::vector<uint8_t> receiveStartingWith (const char* magic, int timeoutMs = 1000, Ipv4Endpoint* source = nullptr)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (std::chrono::steady_clock::now() < deadline)
        {
            auto datagram = receive (20, source);
            if (datagram.size() >= 4 && std::memcmp (datagram.data(), magic, 4) == 0)
                return datagram;
        }
        return {};
    }

    void drain() { collect (30); }

private:
    UdpSocket socket;
    bool bound = false;
};

// Polls `condition` every 2 ms for at most `timeoutMs`.
template <typename Condition>
bool eventually (Condition condition, int timeoutMs = 2000)
{
    return waitUntil (condition, std::chrono::milliseconds (timeoutMs));
}
} // namespace kestrelix::test
