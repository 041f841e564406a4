#pragma once

#include "FakeWebService.h"

#include "common/account/ListenLaterClient.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kestrelix::test
{
// One of the account's links as GET /api/links lists it.
inline juce::var listedLink (const juce::String& title, juce::int64 createdAt, const juce::String& url)
{
    auto* link = new juce::DynamicObject();
    link->setProperty ("title", title);
    link->setProperty ("createdAt", createdAt);
    link->setProperty ("url", url);
    return juce::var (link);
}

// The service's answer to GET /api/links.
inline juce::String linkList (const juce::Array<juce::var>& links)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("links", links);
    return juce::JSON::toString (juce::var (object), true);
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

    // A block of 64 loopback ports for this process's sign-in callbacks, below
    // the ephemeral range, so that test processes running side by side never
    // wait for one another's ports.
    static int callbackPortBase()
    {
        return 10000 + static_cast<int> (::getpid() % 350) * 64;
    }

    // Limits that keep the waits of these tests short.
    static ListenLaterClient::Limits fastLimits()
    {
        ListenLaterClient::Limits limits;
        limits.requestMs = 1500;
        limits.registrationMs = 1500;
        limits.signInWaitMs = 20000;
        limits.callbackRequestMs = 600;
        limits.firstCallbackPort = callbackPortBase();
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
        writer.write ([&token] (SettingsFile::Values& v)
                      { v["listenLaterToken"] = token; });
    }

    // The addresses the fake browser was asked to open so far, in order.
    static juce::StringArray openedUrls()
    {
        juce::StringArray urls;
        const auto opened = service->controlGet ("opened");
        if (auto* list = opened["opened"].getArray())
            for (const auto& o : *list)
                urls.add (o["url"].toString());
        return urls;
    }

    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInit;
    static inline std::unique_ptr<FakeWebService> service;
    static inline int counter = 0;
    juce::File settingsFolder;
};
} // namespace kestrelix::test
