#pragma once

#include <juce_events/juce_events.h>

namespace juce
{
// JUCE's Linux message loop step (juce_events); the tests pump it themselves.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace kestrelix::test
{
// Runs the message loop until done() is true or timeoutMs pass; returns done().
template <typename Predicate>
bool pumpUntil (Predicate done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    return done();
}

inline void pumpFor (int ms)
{
    pumpUntil ([]
               { return false; },
               ms);
}
} // namespace kestrelix::test
