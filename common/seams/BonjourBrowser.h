#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace kestrelix
{
// Keeps the list of Senders advertising "_kestrelix._udp" on the local
// network. On Linux it browses through the Avahi daemon when it answers at
// start, else with our own multicast DNS browser. Background workers change
// the list only under `lock`; nothing of theirs runs after stop or
// destruction.
class BonjourBrowser
{
public:
    // One discovered Sender, copied by value.
    struct Sender
    {
        juce::String name; // the DNS-SD instance name (the Sender's advertised name)
        juce::String host; // the Sender's IPv4 address as dotted text
        int port = 0;      // the Sender's UDP port, host byte order
    };

    BonjourBrowser();
    ~BonjourBrowser();

    BonjourBrowser (const BonjourBrowser&) = delete;
    BonjourBrowser& operator= (const BonjourBrowser&) = delete;

    // Begins browsing. True when browsing runs (also when it already ran),
    // false when no discovery could be started (no daemon and no usable
    // interface).
    bool start();

    // Ends browsing and empties the list. No list change happens after it.
    void stop();

    bool isBrowsing() const noexcept { return browsing; }

    // A snapshot of the list, in order of first discovery. Any thread.
    std::vector<Sender> getSenders() const;

    // Replaces host and port of the entry with the same name (exact,
    // case-sensitive), or appends the record. Any thread.
    void addOrUpdateSender (const Sender& sender);

    // Removes every entry with that name. Any thread.
    void removeSender (const juce::String& name);

    // Empties the list. Any thread.
    void clearSenders();

private:
    struct Discovery;

    juce::CriticalSection lock;
    std::vector<Sender> senders;
    bool browsing = false;
    std::unique_ptr<Discovery> discovery;
};
} // namespace kestrelix
