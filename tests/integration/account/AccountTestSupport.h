#pragma once

#include "FakeWebService.h"

#include "common/account/ListenLaterClient.h"

#include <gtest/gtest.h>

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
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
    }
    return done();
}

inline void pumpFor (int ms)
{
    pumpUntil ([] { return false; }, ms);
}

// One fake service for the whole binary, and a message thread.
class AccountTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        juceInit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        service = std::make_unique<FakeWebService>();
    }

    static void TearDownTestSuite()
    {
        service.reset();
        juceInit.reset();
    }

protected:
    void SetUp() override
    {
        ASSERT_TRUE (service != nullptr && service->isRunning()) << "the fake web service did not start";
        ASSERT_TRUE (service->control ("reset"));
        settingsFolder = service->folder().getChildFile ("settings-" + juce::String (++counter));
        settingsFolder.deleteRecursively();
    }

    // Limits that keep the waits of these tests short.
    static ListenLaterClient::Limits fastLimits()
    {
        ListenLaterClient::Limits limits;
        limits.requestMs = 1500;
        limits.registrationMs = 1500;
        limits.signInWaitMs = 20000;
        limits.callbackRequestMs = 600;
        limits.firstCallbackPort = 49730;
        return limits;
    }

    juce::String tokenInFile() const
    {
        SettingsFile reader (settingsFolder);
        reader.reload();
        return reader.getValue ("listenLaterToken");
    }

    void storeToken (const juce::String& token) const
    {
        SettingsFile writer (settingsFolder);
        writer.write ([&token] (SettingsFile::Values& v) { v["listenLaterToken"] = token; });
    }

    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInit;
    static inline std::unique_ptr<FakeWebService> service;
    static inline int counter = 0;
    juce::File settingsFolder;
};
} // namespace kestrelix::test
