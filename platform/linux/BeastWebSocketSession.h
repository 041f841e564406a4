#pragma once

#include "BeastWebSocket.h"
#include "BeastWebSocketProxy.h"
#include "platform/linux/HostLookup.h"

// Asio's inlined scheduler trips GCC's flow-based null check at -O2; the
// warning is about Boost's code, not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#pragma GCC diagnostic pop

#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrelix
{
// The state of one relay connection. Everything but the atomics belongs to
// the I/O thread: other threads reach it only by posting to `io`.
struct BeastWebSocket::Session
{
    using Stream = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

    Session (const BeastWebSocketUrl& url, const BeastWebSocketProxy& proxy, Callbacks callbacks, const Limits& limits);

    // The I/O thread's body: sets up TLS, opens the connection and serves it
    // until it ends.
    void run();

    // Posted by `send` and `stop`.
    void enqueue (std::vector<uint8_t> bytes);
    void beginClose();

    const BeastWebSocketUrl url;
    const BeastWebSocketProxy proxy;
    const Callbacks callbacks;
    const Limits limits;

    // Set by `stop`: no callback starts once it is set.
    std::atomic<bool> stopped { false };
    // Sends are posted only while the connection is open.
    std::atomic<bool> acceptsSends { false };
    std::atomic<std::thread::id> ioThread {};

    // Declared before everything bound to it, so it is destroyed last.
    boost::asio::io_context io { 1 };

private:
    bool setUpTls();
    void startLookup();
    void pollLookup();
    void startConnect (const std::vector<boost::asio::ip::tcp::endpoint>& endpoints);
    void onConnected (const boost::system::error_code& error);
    void askProxyForTunnel();
    void onProxyAnswer (const boost::system::error_code& error);
    void startTls();
    void onTlsDone (const boost::system::error_code& error);
    void onUpgraded (const boost::system::error_code& error);
    void startRead();
    void onRead (const boost::system::error_code& error);
    void writeNext();
    void fail (const std::string& reason);
    void finish();
    void closeSocket();

    boost::asio::ssl::context tls { boost::asio::ssl::context::tls_client };
    std::optional<Stream> ws;
    boost::asio::steady_timer stageTimer { io };
    boost::asio::steady_timer closeTimer { io };
    HostLookup lookup;
    std::string proxyExchange; // the CONNECT request, then the proxy's answer
    std::chrono::steady_clock::time_point lookupStarted;
    boost::beast::flat_buffer readBuffer;
    std::deque<std::vector<uint8_t>> outbox;
    bool writing = false;
    bool opened = false;
    bool ended = false;
    bool closing = false;
};
} // namespace kestrelix
