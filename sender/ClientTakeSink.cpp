#include "ClientTakeSink.h"

#include <limits>

namespace kestrelix
{
TakeSink::Verdict ClientTakeSink::check (uint64_t frames, double sampleRate)
{
    Verdict verdict;
    const auto count = (juce::int64) std::min (frames, (uint64_t) std::numeric_limits<juce::int64>::max());
    verdict.accepted = client.canSave (count, sampleRate, verdict.message);
    return verdict;
}

void ClientTakeSink::save (TakeRecorder::Take take, const juce::String& title, const juce::String& note)
{
    // The client shares the buffer until its upload ends; nothing is copied.
    client.saveSnapshot (std::move (take.samples), (juce::int64) take.frames, take.sampleRate, title, note);
}
} // namespace kestrelix
