/*
 * Keeps a bounded, lock-guarded list of discovered senders, fed by whichever browser starts: the
 * Avahi daemon's when it answers, else the built-in mDNS browser. `start` builds the found and
 * lost callbacks once and hands the same pair to each candidate. Those callbacks add, update or
 * remove entries by name from the browser's own thread. `stop` destroys the browser before it
 * clears the list.
 */
#include "common/seams/BonjourBrowser.h"
#include "platform/linux/AvahiBrowser.h"
#include "platform/mdns/MdnsBrowser.h"

#include <algorithm>

namespace kestrelix
{
namespace
{
    // Caps the list: a new name past 64 entries is dropped, while updates and removals of listed
    // names still apply.
    constexpr size_t maxListedSenders = 64;
}

// The running search: through the Avahi daemon when it answered at start,
// else our own browser. Both report into the owner's list from their own
// thread and stop before this is destroyed.
struct BonjourBrowser::Discovery
{
    std::unique_ptr<AvahiBrowser> avahi;
    std::unique_ptr<MdnsBrowser> mdns;
};

BonjourBrowser::BonjourBrowser() = default;

BonjourBrowser::~BonjourBrowser()
{
    stop();
}

bool BonjourBrowser::start()
{
    // A second `start` keeps the running search and reports success.
    if (browsing)
        return true;

    MdnsBrowseTable::Events events {
        [this] (const MdnsFoundSender& found)
        {
            addOrUpdateSender ({ juce::String::fromUTF8 (found.name.c_str()), juce::String (found.host), found.port });
        },
        [this] (const std::string& lost)
        { removeSender (juce::String::fromUTF8 (lost.c_str())); }
    };

    auto candidate = std::make_unique<Discovery>();
    candidate->avahi = std::make_unique<AvahiBrowser> (events);

    // Avahi is tried first, and the fallback is made only when it fails, so at most one browser is
    // kept. If both fail, `browsing` stays false and nothing is kept.
    if (! candidate->avahi->start())
    {
        candidate->avahi.reset();
        candidate->mdns = std::make_unique<MdnsBrowser> (events);

        if (! candidate->mdns->start())
            return false;
    }

    discovery = std::move (candidate);
    browsing = true;
    return true;
}

void BonjourBrowser::stop()
{
    discovery.reset();
    browsing = false;
    clearSenders();
}

std::vector<BonjourBrowser::Sender> BonjourBrowser::getSenders() const
{
    const juce::ScopedLock sl (lock);
    // Returns a copy taken under the lock, so callers can walk it while browser threads keep
    // changing the list.
    return senders;
}

void BonjourBrowser::addOrUpdateSender (const Sender& sender)
{
    const juce::ScopedLock sl (lock);
    for (auto& existing : senders)
    {
        // The name is the key: a repeated announcement moves the entry to the new host and port in
        // place.
        if (existing.name == sender.name)
        {
            existing.host = sender.host;
            existing.port = sender.port;
            return;
        }
    }

    if (senders.size() < maxListedSenders)
        senders.push_back (sender);
}

void BonjourBrowser::removeSender (const juce::String& senderName)
{
    const juce::ScopedLock sl (lock);
    senders.erase (std::remove_if (senders.begin(), senders.end(),
                                   [&] (const Sender& s)
                                   { return s.name == senderName; }),
                   senders.end());
}

void BonjourBrowser::clearSenders()
{
    const juce::ScopedLock sl (lock);
    senders.clear();
}
} // namespace kestrelix
