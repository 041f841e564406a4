// The Linux implementation of the relay WebSocket client, on Boost.Beast.
#include "common/seams/WebSocketClient.h"

#include "BeastWebSocket.h"

#include <mutex>

namespace kestrelix
{
// `live` is the connection that sends and calls back. A connection closed from
// inside one of its own callbacks cannot wait for its thread there, so it is
// parked in `retired` and waited for by the next `close` on another thread.
struct WebSocketClient::Connection
{
    std::mutex lock; // guards both pointers; never held while waiting for a thread
    std::unique_ptr<BeastWebSocket> live;
    std::unique_ptr<BeastWebSocket> retired;
};

WebSocketClient::WebSocketClient()
    : connection (std::make_unique<Connection>())
{
}

WebSocketClient::~WebSocketClient()
{
    // A connection still parked in `retired` now is the one whose callback is
    // destroying this client; releasing it lets its thread finish on its own.
    close();
}

bool WebSocketClient::connect (const juce::String& url)
{
    close();

    const auto parsed = BeastWebSocketUrl::parse (url.toStdString());
    if (! parsed.has_value())
        return false;

    // The connection keeps its own copies, so the owner's callbacks are never
    // read by two threads.
    BeastWebSocket::Callbacks callbacks;
    callbacks.onOpen = onOpen;
    callbacks.onBinary = onBinary;
    if (onClose)
        callbacks.onClose = [report = onClose] (const std::string& reason)
        {
            report (juce::String::fromUTF8 (reason.c_str()));
        };

    // The same proxy settings that libcurl honours for the HTTPS requests, so
    // a listener behind a proxy reaches the relay as well as the service.
    auto next = std::make_unique<BeastWebSocket> (*parsed, std::move (callbacks), BeastWebSocket::Limits {},
                                                  BeastWebSocketProxy::forRelay (*parsed));

    // Started under the lock, so a callback that closes at once finds it live.
    const std::lock_guard<std::mutex> guard (connection->lock);
    if (! next->start())
        return false;

    connection->live = std::move (next);
    return true;
}

void WebSocketClient::sendBinary (const uint8_t* data, int length)
{
    if (data == nullptr || length <= 0)
        return;

    const std::lock_guard<std::mutex> guard (connection->lock);
    if (connection->live != nullptr)
        connection->live->send (data, length);
}

void WebSocketClient::close()
{
    std::unique_ptr<BeastWebSocket> ending;
    std::unique_ptr<BeastWebSocket> finished;

    {
        const std::lock_guard<std::mutex> guard (connection->lock);
        ending = std::move (connection->live);

        if (ending != nullptr)
            ending->stop();

        if (ending != nullptr && ending->isIoThread())
        {
            finished = std::move (connection->retired);
            connection->retired = std::move (ending);
        }
        else if (connection->retired != nullptr && ! connection->retired->isIoThread())
        {
            finished = std::move (connection->retired);
        }
    }

    // Destroying waits for each connection's thread, outside the lock so that
    // a callback that calls `sendBinary` or `close` meanwhile cannot deadlock.
    ending.reset();
    finished.reset();
}
} // namespace kestrelix
