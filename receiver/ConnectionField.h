#pragma once

#include "common/protocol/StreamPacket.h"

#include <juce_core/juce_core.h>

namespace kestrelix
{
// What the text of the Receiver's link-or-code field asks for. Pasted text is
// untrusted: a link counts only when it is on the service host, and every host
// must be a plain host name or IPv4 address.
struct ConnectionTarget
{
    enum class Kind
    {
        nothing,    // unusable text: connect nothing, say nothing
        senderMenu, // empty field: offer the Senders found on the network
        address     // connect to host:port, through the relay when code is set
    };

    Kind kind = Kind::nothing;
    juce::String host;
    int port = 0;
    juce::String code;
};

// Reads the field's text. Accepted forms: a web link on `serviceHost` whose
// last path segment is a code, "code@host:port", "@host:port", "host:port",
// and a bare code of at least four characters (joined on the service host).
ConnectionTarget parseConnectionField (const juce::String& text, const juce::String& serviceHost);

// 1..65535 from text made of one to five digits; 0 for anything else.
int parsePort (const juce::String& digits);
} // namespace kestrelix
