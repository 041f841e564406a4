#pragma once

#include "FakeWebService.h"

#include "common/account/ListenLaterClient.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

namespace kestrelix::test
{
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
