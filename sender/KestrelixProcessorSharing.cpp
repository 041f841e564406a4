// KestrelixProcessor: live sharing and the re-registration timer.
#include "KestrelixProcessor.h"

namespace kestrelix
{
namespace
{
    constexpr int kReattachRetryMs = 800;
}

void KestrelixProcessor::startSharing()
{
    if (sharing.start (takeTitle()))
        startTimer (LiveSharing::renewalMs);
}

void KestrelixProcessor::stopSharing()
{
    stopTimer();
    sharing.stop();
}

void KestrelixProcessor::timerCallback()
{
    // A new sender name reaches the service with the next renewal.
    sharing.renew (takeTitle());
}

void KestrelixProcessor::reattachAfterMove (const juce::String& code, int attempt)
{
    juce::WeakReference<KestrelixProcessor> self (this);
    juce::MessageManager::callAsync ([self, code, attempt]
                                     {
                                         if (auto* processor = self.get())
                                             processor->attachSaved (code, attempt); });
}

void KestrelixProcessor::attachSaved (const juce::String& code, int attempt)
{
    if (sharing.isSharing() || ! LiveCodes::isGenerated (code))
        return;

    if (sharing.claim (code, takeTitle()))
    {
        startTimer (LiveSharing::renewalMs);
        return;
    }

    // Another instance holds the code: a DAW that moves a plug-in may create
    // the new instance before it destroys the old one, so try once more.
    if (attempt == 0)
    {
        juce::WeakReference<KestrelixProcessor> self (this);
        juce::Timer::callAfterDelay (kReattachRetryMs, [self, code]
                                     {
                                         if (auto* processor = self.get())
                                             processor->attachSaved (code, 1); });
        return;
    }
    streamParam->setValueNotifyingHost (0.0f);
}
} // namespace kestrelix
