#include "common/seams/BonjourBrowser.h"

#include <algorithm>

namespace kestrelix
{
struct BonjourBrowser::Discovery
{
};

BonjourBrowser::BonjourBrowser() = default;

BonjourBrowser::~BonjourBrowser()
{
    stop();
}

bool BonjourBrowser::start()
{
    return browsing;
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
    return senders;
}

void BonjourBrowser::addOrUpdateSender (const Sender& sender)
{
    const juce::ScopedLock sl (lock);
    for (auto& existing : senders)
    {
        if (existing.name == sender.name)
        {
            existing.host = sender.host;
            existing.port = sender.port;
            return;
        }
    }
    senders.push_back (sender);
}

void BonjourBrowser::removeSender (const juce::String& senderName)
{
    const juce::ScopedLock sl (lock);
    senders.erase (std::remove_if (senders.begin(), senders.end(),
                                   [&] (const Sender& s) { return s.name == senderName; }),
                   senders.end());
}

void BonjourBrowser::clearSenders()
{
    const juce::ScopedLock sl (lock);
    senders.clear();
}
} // namespace kestrelix
