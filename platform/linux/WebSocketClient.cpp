#include "common/seams/WebSocketClient.h"

namespace kestrelix
{
// Until the TLS client lands this build opens no relay connection: `connect`
// refuses every URL, so a relay session stays silent and the engine's silence
// rule reports it as stalled.
struct WebSocketClient::Connection
{
};

WebSocketClient::WebSocketClient() = default;

WebSocketClient::~WebSocketClient()
{
    close();
}

bool WebSocketClient::connect (const juce::String&)
{
    close();
    return false;
}

void WebSocketClient::sendBinary (const uint8_t* data, int length)
{
    if (data == nullptr || length <= 0 || connection == nullptr)
        return;
}

void WebSocketClient::close()
{
    connection.reset();
}
} // namespace kestrelix
