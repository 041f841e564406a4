// gtest main for tests that need JUCE: the message manager and the rest of
// JUCE's run-time set up on this thread, which becomes the message thread.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
