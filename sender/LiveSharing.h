#pragma once

#include "LiveCodes.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace kestrelix
{
class NetworkSender;

// One Sender's live sharing: the code it holds, pointing the network sender
// at the relay (announcement and sealing), and the registration with the web
// service. The processor owns the 240 s renewal timer and calls renew().
// Message thread only.
class LiveSharing
{
public:
    static constexpr int relayPort = 4242;
    static constexpr int renewalMs = 240000;

    // Tells the web service that code is shared under name.
    using Registrar = std::function<void (const juce::String& code, const juce::String& name)>;

    LiveSharing (NetworkSender& sender, Registrar registrar);
    // Releases a held code; the relay and the web service are not told.
    ~LiveSharing();

    void setRegistrar (Registrar newRegistrar) { registrar = std::move (newRegistrar); }
    // The relay's UDP port: 4242; tests run their own relay on a free port.
    // Takes effect at the next attach.
    void setRelayPort (int port) noexcept { relayUdpPort = port; }

    // Draws a new code, holds it and attaches. False when already sharing or
    // no code could be drawn.
    bool start (const juce::String& name, const LiveCodes::RandomSource& random = {});

    // Claims a saved code: false (and nothing changes) when already sharing,
    // when the code is not of the generated form, or when another instance
    // of this process holds it.
    bool claim (const juce::String& code, const juce::String& name);

    // Registers the held code again under name; nothing while not sharing.
    void renew (const juce::String& name);

    // Ends announcing and sealing and lets the code go.
    void stop();

    // Lets the code go without touching the network sender (shutdown).
    void release();

    bool isSharing() const noexcept { return code.isNotEmpty(); }
    const juce::String& getCode() const noexcept { return code; }
    // code@relay-host:4242, or empty while not sharing.
    juce::String joinString() const;
    // https://<service host>/s/<code>, or empty while not sharing.
    juce::String webLink() const;

    // The service host without a port: the relay's address.
    static juce::String relayHost();

private:
    void attach (const juce::String& name);

    NetworkSender& sender;
    Registrar registrar;
    int relayUdpPort = relayPort;
    juce::String code;

    JUCE_DECLARE_NON_COPYABLE (LiveSharing)
};
} // namespace kestrelix
