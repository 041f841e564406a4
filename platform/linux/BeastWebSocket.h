#pragma once

#include "BeastWebSocketProxy.h"
#include "BeastWebSocketUrl.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kestrelix
{
// One relay connection: a WebSocket over TLS (peer and host-name verification,
// SNI) on Boost.Beast, driven by its own I/O thread. That thread resolves,
// connects, handshakes and reads, and is the only thread that runs the
// callbacks, one at a time. Each stage has a time-out, and incoming messages
// are capped in size: a larger one ends the connection.
class BeastWebSocket
{
public:
    struct Callbacks
    {
        std::function<void()> onOpen;
        std::function<void (const std::string& reason)> onClose;
        std::function<void (const uint8_t* data, int length)> onBinary;
    };

    struct Limits
    {
        int resolveTimeoutMs = 10000;
        int connectTimeoutMs = 10000;
        int tlsTimeoutMs = 10000;
        int upgradeTimeoutMs = 10000;
        // For a proxy's answer to CONNECT, when the route is a tunnel.
        int proxyTimeoutMs = 10000;
        // How long `stop` lets the closing handshake run before the socket
        // is simply closed.
        int closeTimeoutMs = 500;
        // The largest stream packet: header, sealing overhead, 8192 stereo
        // frames of 32-bit samples.
        std::size_t maxMessageBytes = 20 + 40 + 8 * 8192;
        // Sends waiting for the socket; more are dropped.
        std::size_t maxQueuedSends = 64;
    };

    // `proxy` is the route to the relay host (straight by default).
    BeastWebSocket (const BeastWebSocketUrl& url, Callbacks callbacks, const Limits& limits,
                    const BeastWebSocketProxy& proxy = {});

    // Stops and waits for the I/O thread. Destroyed on the I/O thread itself
    // (from inside a callback), it lets the thread finish on its own instead.
    ~BeastWebSocket();

    BeastWebSocket (const BeastWebSocket&) = delete;
    BeastWebSocket& operator= (const BeastWebSocket&) = delete;

    // Starts the I/O thread, which opens the connection in the background.
    // False when the thread cannot be started. Call once.
    bool start();

    // Queues one binary message; dropped unless the connection is open.
    // Any thread.
    void send (const uint8_t* data, int length);

    // Ends the connection with a normal closure (1000). From now on no
    // callback starts; a callback that runs at this moment may finish. Any
    // thread; never waits.
    void stop();

    // True on the connection's own I/O thread (inside a callback). Any thread.
    bool isIoThread() const;

private:
    struct Session;
    // Shared with the I/O thread, which may outlive this object when it is
    // destroyed from inside a callback.
    std::shared_ptr<Session> session;
    std::thread thread;
};
} // namespace kestrelix
