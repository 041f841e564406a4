#pragma once

#include <juce_core/juce_core.h>

namespace kestrelix
{
// How a session reaches its Sender: a code with a host name (not ".local")
// goes over the WebSocket relay; a numeric address or a ".local" name with a
// code goes over UDP with "JOIN"; anything without a code subscribes directly.
struct RelayRoute
{
    // True when the session runs over the WebSocket relay. Any thread.
    static bool usesWebSocket (const juce::String& host, const juce::String& code);

    // "wss://" + host + "/ws?c=" + escaped code, or empty when the host text
    // is not a plain host name or IPv4 address (pasted links are untrusted).
    // Any thread.
    static juce::String makeUrl (const juce::String& host, const juce::String& code);

    // The host a UDP session sends to. A code joined on the service host
    // arrives with that host's text, which may carry the web port
    // ("127.0.0.1:8443"); the relay listens on its own port of the same host,
    // so the web port is dropped. Any thread.
    static juce::String udpHost (const juce::String& host, const juce::String& code);
};
} // namespace kestrelix
