#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace kestrelix
{
// The Receiver's connection to the relay: one WebSocket over TLS carrying one
// stream packet per binary message. It neither retries nor reconnects and
// sends no pings of its own. One implementation per platform.
class WebSocketClient
{
public:
    WebSocketClient();
    // Closes any connection first, so no callback runs after destruction.
    ~WebSocketClient();

    WebSocketClient (const WebSocketClient&) = delete;
    WebSocketClient& operator= (const WebSocketClient&) = delete;

    // Set by the owner before `connect`; each is optional. They run on the
    // connection's own thread, one at a time, never on the message thread.
    std::function<void()> onOpen;
    std::function<void (const juce::String& reason)> onClose;
    std::function<void (const uint8_t* data, int length)> onBinary;

    // Starts a connection to a "wss://" URL without blocking on DNS, TCP or
    // TLS. False when the URL is refused or no connection can be started.
    bool connect (const juce::String& url);

    // Sends one binary message; nothing for an empty message or without a
    // connection. Errors are not reported. Engine thread.
    void sendBinary (const uint8_t* data, int length);

    // Ends the connection (code 1000); safe when nothing is open. When it
    // returns, no callback of the old connection is running or will run.
    void close();

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};
} // namespace kestrelix
