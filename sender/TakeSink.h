#pragma once

#include "TakeRecorder.h"

#include <juce_core/juce_core.h>

namespace kestrelix
{
// Where a kept take goes (the web client's upload). Message thread only.
class TakeSink
{
public:
    struct Verdict
    {
        bool accepted = false;
        juce::String message; // shown to the producer when refused
    };

    virtual ~TakeSink() = default;

    // Whether a take of this length would be taken now (signed in, long
    // enough, not busy). Asked before the take leaves the recorder, so a
    // refusal loses nothing.
    virtual Verdict check (uint64_t frames, double sampleRate) = 0;

    // Takes the take over; only called right after check accepted it.
    virtual void save (TakeRecorder::Take take, const juce::String& title, const juce::String& note) = 0;
};
} // namespace kestrelix
