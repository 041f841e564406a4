#include "common/seams/BonjourAdvertiser.h"
#include "platform/linux/AvahiAdvertiser.h"
#include "platform/mdns/MdnsResponder.h"
#include "platform/mdns/MdnsText.h"

#include <cmath>

namespace kestrelix
{
namespace
{
    // The TXT "sr" value: the rate rounded by adding 0.5 and truncating. A rate
    // no host can have (not finite, negative, absurd) advertises 0.
    int64_t roundedRate (double rate)
    {
        if (! std::isfinite (rate) || rate < 0.0 || rate > 1.0e7)
            return 0;

        return static_cast<int64_t> (rate + 0.5);
    }
} // namespace

// The live registration: through the Avahi daemon when it answered at start,
// else our own responder. Never both: two responders on one host would
// answer for the same instance.
struct BonjourAdvertiser::Registration
{
    std::unique_ptr<AvahiAdvertiser> avahi;
    std::unique_ptr<MdnsResponder> responder;

    void setSampleRateText (const std::string& text)
    {
        if (avahi != nullptr)
            avahi->setSampleRateText (text);
        else if (responder != nullptr)
            responder->setSampleRateText (text);
    }
};

BonjourAdvertiser::BonjourAdvertiser() = default;

BonjourAdvertiser::~BonjourAdvertiser()
{
    stop();
}

bool BonjourAdvertiser::start (const juce::String& newName, int newPort, double newSampleRate)
{
    stop();
    name = newName;
    port = newPort;
    sampleRate = newSampleRate;

    // One DNS label: a "." stays inside it, and it is cut to 63 bytes on a
    // character boundary (a longer label is refused by every implementation).
    const auto label = mdnsInstanceLabel (name.toStdString());

    if (label.empty() || port <= 0 || port > 65535)
        return false;

    const auto srText = std::to_string (roundedRate (sampleRate));
    const auto wirePort = static_cast<uint16_t> (port);
    auto candidate = std::make_unique<Registration>();
    candidate->avahi = std::make_unique<AvahiAdvertiser>();

    if (! candidate->avahi->start (label, wirePort, srText))
    {
        candidate->avahi.reset();
        candidate->responder = std::make_unique<MdnsResponder>();

        if (! candidate->responder->start (label, wirePort, srText))
            return false;
    }

    registration = std::move (candidate);
    running = true;
    return true;
}

void BonjourAdvertiser::stop()
{
    registration.reset(); // goodbye or withdrawal, threads joined
    running = false;
}

void BonjourAdvertiser::updateSampleRate (double newSampleRate)
{
    if (! running || registration == nullptr)
    {
        sampleRate = newSampleRate;
        return;
    }

    if (roundedRate (newSampleRate) == roundedRate (sampleRate))
        return;

    sampleRate = newSampleRate;
    registration->setSampleRateText (std::to_string (roundedRate (sampleRate)));
}
} // namespace kestrelix
