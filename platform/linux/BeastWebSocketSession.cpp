// Asio fences its handler calls with atomic_thread_fence, which GCC flags
// under ThreadSanitizer; the hand-offs between threads go through Asio's
// mutexes, which it does follow.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "BeastWebSocketSession.h"

// Asio's inlined scheduler trips GCC's flow-based null check at -O2; the
// warning is about Boost's code, not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/ssl.hpp>
#pragma GCC diagnostic pop

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <array>
#include <cstring>

namespace kestrelix
{
namespace
{
    namespace asio = boost::asio;
    namespace beast = boost::beast;
    namespace websocket = beast::websocket;
    using tcp = asio::ip::tcp;
    using std::chrono::milliseconds;

    constexpr milliseconds lookupPollInterval { 5 };

    // A proxy's answer to CONNECT is a status line and a few headers.
    constexpr std::size_t maxProxyAnswerBytes = 8192;

    // The status of a proxy's answer head, 0 when it is not an HTTP/1.x answer.
    int proxyStatus (const std::string& head)
    {
        if (head.size() < 12 || (head.compare (0, 9, "HTTP/1.1 ") != 0 && head.compare (0, 9, "HTTP/1.0 ") != 0))
            return 0;

        int status = 0;
        for (std::size_t i = 9; i < 12; ++i)
        {
            if (head[i] < '0' || head[i] > '9')
                return 0;
            status = status * 10 + (head[i] - '0');
        }
        return status;
    }

    std::optional<tcp::endpoint> endpointOf (const sockaddr_storage& address, unsigned short port)
    {
        if (address.ss_family == AF_INET)
        {
            sockaddr_in v4 {};
            std::memcpy (&v4, &address, sizeof (v4));
            return tcp::endpoint (asio::ip::address_v4 (ntohl (v4.sin_addr.s_addr)), port);
        }

        if (address.ss_family == AF_INET6)
        {
            sockaddr_in6 v6 {};
            std::memcpy (&v6, &address, sizeof (v6));
            asio::ip::address_v6::bytes_type bytes {};
            std::memcpy (bytes.data(), &v6.sin6_addr, bytes.size());
            return tcp::endpoint (asio::ip::address_v6 (bytes, v6.sin6_scope_id), port);
        }

        return std::nullopt;
    }
} // namespace

BeastWebSocket::Session::Session (const BeastWebSocketUrl& u, const BeastWebSocketProxy& p, Callbacks c,
                                  const Limits& l)
    : url (u), proxy (p), callbacks (std::move (c)), limits (l)
{
    // Sized once for the largest message; the cap itself is the WebSocket
    // layer's read_message_max, which counts whole messages across fragments.
    readBuffer.reserve (limits.maxMessageBytes);
}

void BeastWebSocket::Session::run()
{
    ioThread.store (std::this_thread::get_id(), std::memory_order_release);

    try
    {
        if (! stopped.load (std::memory_order_acquire))
        {
            if (proxy.route == BeastWebSocketProxy::Route::unusable)
                fail ("proxy: " + proxy.reason);
            else if (setUpTls())
                startLookup();
            else
                fail ("TLS set-up failed");
        }

        io.run();
    }
    catch (...)
    {
        // Failures stay values: the owner hears of an end, never an exception.
        fail ("internal error");
    }

    // Whatever is still queued (sends that arrived after the end) is dropped
    // with the io_context; the socket goes now rather than with the owner.
    closeSocket();
}

bool BeastWebSocket::Session::setUpTls()
{
    boost::system::error_code error;
    tls.set_verify_mode (asio::ssl::verify_peer, error);
    if (error)
        return false;

    // The system's trust store; OpenSSL reads SSL_CERT_FILE and SSL_CERT_DIR
    // here, which is how tests trust their own CA.
    tls.set_default_verify_paths (error);
    if (error)
        return false;

    if (SSL_CTX_set_min_proto_version (tls.native_handle(), TLS1_2_VERSION) != 1)
        return false;

    ws.emplace (io, tls);
    SSL* handle = ws->next_layer().native_handle();

    if (url.hostIsAddress)
    {
        // No SNI for an address; the certificate must name the address itself.
        return X509_VERIFY_PARAM_set1_ip_asc (SSL_get0_param (handle), url.host.c_str()) == 1;
    }

    SSL_set_hostflags (handle, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set_tlsext_host_name (handle, url.host.c_str()) == 1
           && SSL_set1_host (handle, url.host.c_str()) == 1;
}

void BeastWebSocket::Session::startLookup()
{
    // Through a tunnel the TCP connection goes to the proxy; the relay host
    // is then only named in CONNECT and checked by TLS.
    const bool tunnel = proxy.route == BeastWebSocketProxy::Route::tunnel;
    const auto& host = tunnel ? proxy.host : url.host;

    if (tunnel ? proxy.hostIsAddress : url.hostIsAddress)
    {
        boost::system::error_code error;
        const auto address = asio::ip::make_address (host, error);
        if (error)
            return fail ("bad address");

        startConnect ({ tcp::endpoint (address, static_cast<unsigned short> (std::stoi (tunnel ? proxy.port : url.port))) });
        return;
    }

    if (! lookup.start (host, AF_UNSPEC, SOCK_STREAM))
        return fail ("host lookup could not start");

    lookupStarted = std::chrono::steady_clock::now();
    pollLookup();
}

void BeastWebSocket::Session::pollLookup()
{
    switch (lookup.poll())
    {
        case HostLookup::State::done:
        {
            const bool tunnel = proxy.route == BeastWebSocketProxy::Route::tunnel;
            const auto port = static_cast<unsigned short> (std::stoi (tunnel ? proxy.port : url.port));
            std::vector<tcp::endpoint> endpoints;
            for (const auto& address : lookup.getAddresses())
                if (auto endpoint = endpointOf (address, port))
                    endpoints.push_back (*endpoint);

            if (endpoints.empty())
                return fail (tunnel ? "proxy host not found" : "host not found");

            return startConnect (endpoints);
        }

        case HostLookup::State::pending:
            if (std::chrono::steady_clock::now() - lookupStarted > milliseconds (limits.resolveTimeoutMs))
            {
                lookup.abandon();
                return fail ("host lookup timed out");
            }

            stageTimer.expires_after (lookupPollInterval);
            stageTimer.async_wait ([this] (const boost::system::error_code& error)
                                   {
                if (! error && ! closing && ! ended)
                    pollLookup(); });
            return;

        case HostLookup::State::idle:
        case HostLookup::State::failed:
            return fail ("host not found");
    }
}

void BeastWebSocket::Session::startConnect (const std::vector<tcp::endpoint>& endpoints)
{
    auto& lowest = beast::get_lowest_layer (*ws);
    lowest.expires_after (milliseconds (limits.connectTimeoutMs));
    lowest.async_connect (endpoints, [this] (const boost::system::error_code& error, const tcp::endpoint&)
                          { onConnected (error); });
}

void BeastWebSocket::Session::onConnected (const boost::system::error_code& error)
{
    const bool tunnel = proxy.route == BeastWebSocketProxy::Route::tunnel;
    if (error)
        return fail ((tunnel ? "proxy connect: " : "connect: ") + error.message());

    if (tunnel)
        return askProxyForTunnel();

    startTls();
}

void BeastWebSocket::Session::askProxyForTunnel()
{
    auto& lowest = beast::get_lowest_layer (*ws);
    lowest.expires_after (milliseconds (limits.proxyTimeoutMs));
    proxyExchange = proxy.connectRequest (url);

    asio::async_write (lowest, asio::buffer (proxyExchange), [this] (const boost::system::error_code& error, std::size_t)
                       {
        if (error)
            return fail ("proxy: " + error.message());

        proxyExchange.clear();
        asio::async_read_until (beast::get_lowest_layer (*ws), asio::dynamic_buffer (proxyExchange, maxProxyAnswerBytes),
                                "\r\n\r\n", [this] (const boost::system::error_code& readError, std::size_t) {
                                    onProxyAnswer (readError);
                                }); });
}

void BeastWebSocket::Session::onProxyAnswer (const boost::system::error_code& error)
{
    if (error == asio::error::not_found)
        return fail ("proxy: answer too long");

    if (error)
        return fail ("proxy: " + error.message());

    const auto status = proxyStatus (proxyExchange);
    if (status == 407)
        return fail ("proxy: authentication required (407)");

    if (status < 200 || status > 299)
        return fail ("proxy refused the tunnel (" + std::to_string (status) + ")");

    // Nothing may come from the relay before our TLS hello: bytes after the
    // answer would be taken for the start of TLS.
    if (proxyExchange.size() != proxyExchange.find ("\r\n\r\n") + 4)
        return fail ("proxy: data after its answer");

    proxyExchange.clear();
    startTls();
}

void BeastWebSocket::Session::startTls()
{
    beast::get_lowest_layer (*ws).expires_after (milliseconds (limits.tlsTimeoutMs));
    ws->next_layer().async_handshake (asio::ssl::stream_base::client, [this] (const boost::system::error_code& tlsError)
                                      { onTlsDone (tlsError); });
}

void BeastWebSocket::Session::onTlsDone (const boost::system::error_code& error)
{
    if (error)
        return fail ("TLS: " + error.message());

    // From here the WebSocket layer keeps its own time: the upgrade and the
    // closing handshake are limited, an open connection may stay quiet.
    beast::get_lowest_layer (*ws).expires_never();

    websocket::stream_base::timeout timeouts {};
    timeouts.handshake_timeout = milliseconds (limits.upgradeTimeoutMs);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws->set_option (timeouts);
    ws->set_option (websocket::stream_base::decorator ([] (websocket::request_type& request)
                                                       { request.set (beast::http::field::user_agent, "Tessane"); }));
    ws->read_message_max (limits.maxMessageBytes);
    ws->binary (true);

    ws->async_handshake (url.hostHeader, url.target, [this] (const boost::system::error_code& upgradeError)
                         { onUpgraded (upgradeError); });
}

void BeastWebSocket::Session::onUpgraded (const boost::system::error_code& error)
{
    if (error)
        return fail ("upgrade: " + error.message());

    opened = true;
    acceptsSends.store (! stopped.load (std::memory_order_acquire), std::memory_order_release);

    if (! stopped.load (std::memory_order_acquire) && callbacks.onOpen)
        callbacks.onOpen();

    startRead();
}

void BeastWebSocket::Session::startRead()
{
    ws->async_read (readBuffer, [this] (const boost::system::error_code& error, std::size_t)
                    { onRead (error); });
}

void BeastWebSocket::Session::onRead (const boost::system::error_code& error)
{
    // Our own close is under way: its handshake reads and ends the connection.
    if (closing)
        return;

    if (error == websocket::error::closed)
        return fail ("closed by the relay (code " + std::to_string (ws->reason().code) + ")");

    if (error == websocket::error::message_too_big)
        return fail ("message too big");

    if (error)
        return fail ("receive: " + error.message());

    const auto size = readBuffer.size();

    // Text messages carry nothing for us; only binary ones are packets.
    if (ws->got_binary() && size > 0 && ! stopped.load (std::memory_order_acquire) && callbacks.onBinary)
        callbacks.onBinary (static_cast<const uint8_t*> (readBuffer.data().data()), static_cast<int> (size));

    readBuffer.consume (size);
    startRead();
}

void BeastWebSocket::Session::enqueue (std::vector<uint8_t> bytes)
{
    if (! opened || ended || closing || outbox.size() >= limits.maxQueuedSends)
        return;

    outbox.push_back (std::move (bytes));
    if (! writing)
        writeNext();
}

void BeastWebSocket::Session::writeNext()
{
    writing = true;
    ws->async_write (asio::buffer (outbox.front()), [this] (const boost::system::error_code& error, std::size_t)
                     {
        writing = false;
        outbox.pop_front();

        // A failed write also fails the pending read, which reports the end.
        if (error || ended || closing)
            outbox.clear();
        else if (! outbox.empty())
            writeNext(); });
}

void BeastWebSocket::Session::beginClose()
{
    if (closing)
        return;

    closing = true;
    acceptsSends.store (false, std::memory_order_release);
    stageTimer.cancel();
    lookup.abandon();

    if (! ws.has_value())
        return;

    if (! opened || ended)
        return finish();

    closeTimer.expires_after (milliseconds (limits.closeTimeoutMs));
    closeTimer.async_wait ([this] (const boost::system::error_code& error)
                           {
        if (! error)
            finish(); });

    ws->async_close (websocket::close_code::normal, [this] (const boost::system::error_code&)
                     { finish(); });
}

void BeastWebSocket::Session::fail (const std::string& reason)
{
    if (ended)
        return;

    ended = true;
    acceptsSends.store (false, std::memory_order_release);

    if (! stopped.load (std::memory_order_acquire) && callbacks.onClose)
        callbacks.onClose (reason);

    finish();
}

void BeastWebSocket::Session::finish()
{
    ended = true;
    acceptsSends.store (false, std::memory_order_release);
    lookup.abandon();
    closeSocket();

    // The WebSocket layer keeps timers of its own that would hold `run` for
    // their whole time-out; nothing is left to do, so the loop ends here and
    // whatever is still queued is dropped with the io_context.
    io.stop();
}

void BeastWebSocket::Session::closeSocket()
{
    if (ws.has_value())
        beast::get_lowest_layer (*ws).close();
}
} // namespace kestrelix
