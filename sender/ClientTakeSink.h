#pragma once

#include "TakeSink.h"

#include "common/account/ListenLaterClient.h"

namespace kestrelix
{
// Kept takes go to the web client's upload. The client is asked first, so a
// take it would refuse (signed out, too short, busy) stays in the recorder.
class ClientTakeSink : public TakeSink
{
public:
    explicit ClientTakeSink (ListenLaterClient& clientToUse) : client (clientToUse) {}

    Verdict check (uint64_t frames, double sampleRate) override;
    void save (TakeRecorder::Take take, const juce::String& title, const juce::String& note) override;

private:
    ListenLaterClient& client;
};
} // namespace kestrelix
