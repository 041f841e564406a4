// KestrelixProcessor: the take recorder's operations for the editor.
#include "KestrelixProcessor.h"

namespace kestrelix
{
bool KestrelixProcessor::listenLaterArm()
{
    const bool armed = recorder.arm();
    takeMessage = recorder.getMessage();
    return armed;
}

void KestrelixProcessor::listenLaterCancelArm()
{
    recorder.cancel();
    takeMessage = {};
}

void KestrelixProcessor::listenLaterDiscardTake()
{
    recorder.discard();
    takeMessage = {};
}

bool KestrelixProcessor::listenLaterKeepTake (const juce::String& title, const juce::String& note)
{
    if (takeSink == nullptr)
    {
        takeMessage = "Saving takes isn't available here.";
        return false;
    }

    // The sink is asked before the take leaves the recorder: a refusal
    // (signed out, too short, busy) keeps the finished take for another try.
    TakeSink::Verdict verdict;
    TakeRecorder::Take take;
    const bool handedOver = recorder.keep ([&] (uint64_t frames, double rate)
                                           {
                                               verdict = takeSink->check (frames, rate);
                                               return verdict.accepted; },
                                           take);
    if (! handedOver)
    {
        takeMessage = verdict.message;
        return false;
    }

    takeMessage = {};
    auto chosen = title;
    if (chosen.isEmpty())
        chosen = takeTitle();
    if (chosen.isEmpty())
        chosen = defaultSaveTitle();
    takeSink->save (std::move (take), chosen, note);
    return true;
}

juce::String KestrelixProcessor::defaultSaveTitleAt (juce::Time now)
{
    // Not strftime's %b: that follows the host's locale ("Mär" under a
    // German DAW), and the title is the same in every language.
    static const char* const months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const auto twoDigits = [] (int value)
    { return juce::String (value).paddedLeft ('0', 2); };

    return "Tessane - " + twoDigits (now.getDayOfMonth()) + " " + months[juce::jlimit (0, 11, now.getMonth())] + " "
           + twoDigits (now.getHours()) + ":" + twoDigits (now.getMinutes());
}

juce::String KestrelixProcessor::defaultSaveTitle() const
{
    return defaultSaveTitleAt (wallClock ? wallClock() : juce::Time::getCurrentTime());
}

bool KestrelixProcessor::listenLaterSignedIn() const
{
    return client.storedToken().isNotEmpty();
}

void KestrelixProcessor::listenLaterClearResult()
{
    client.clearResult();
    takeMessage = {};
}

bool KestrelixProcessor::takeNewListenLink (const juce::String& link)
{
    if (link.isEmpty() || link == openedListenLink)
        return false;
    openedListenLink = link;
    return true;
}

void KestrelixProcessor::listenLaterCancelSave()
{
    client.cancelSave();
}
} // namespace kestrelix
