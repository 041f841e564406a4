#include "LiveSharing.h"

#include "NetworkSender.h"

#include "common/net/ServiceHosts.h"

namespace kestrelix
{
LiveSharing::LiveSharing (NetworkSender& s, Registrar r)
    : sender (s), registrar (std::move (r))
{
}

LiveSharing::~LiveSharing()
{
    release();
}

juce::String LiveSharing::relayHost()
{
    // The service host may carry a port for its web API; the relay listens
    // on its own fixed port on the same host.
    return juce::String (serviceHost()).upToFirstOccurrenceOf (":", false, false);
}

bool LiveSharing::start (const juce::String& name, const LiveCodes::RandomSource& random)
{
    if (isSharing())
        return false;
    const auto drawn = LiveCodes::drawAndHold (random);
    if (drawn.isEmpty())
        return false;
    code = drawn;
    attach (name);
    return true;
}

bool LiveSharing::claim (const juce::String& saved, const juce::String& name)
{
    // A saved state is outside input: only a code of our own form is ever
    // announced, keyed or put into a link.
    if (isSharing() || ! LiveCodes::isGenerated (saved) || ! LiveCodes::tryHold (saved))
        return false;
    code = saved;
    attach (name);
    return true;
}

void LiveSharing::attach (const juce::String& name)
{
    sender.setRelay (relayHost(), relayUdpPort, code);
    if (registrar)
        registrar (code, name);
}

void LiveSharing::renew (const juce::String& name)
{
    if (isSharing() && registrar)
        registrar (code, name);
}

void LiveSharing::stop()
{
    release();
    sender.setRelay ({}, 0, {});
}

void LiveSharing::release()
{
    if (isSharing())
        LiveCodes::release (code);
    code = {};
}

juce::String LiveSharing::joinString() const
{
    return isSharing() ? code + "@" + relayHost() + ":" + juce::String (relayUdpPort) : juce::String();
}

juce::String LiveSharing::webLink() const
{
    return isSharing() ? "https://" + juce::String (serviceHost()) + "/s/" + code : juce::String();
}
} // namespace kestrelix
