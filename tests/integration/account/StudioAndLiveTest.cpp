/*
 * Covers two signed-in calls of ListenLaterClient. openStudioInBrowser asks POST /api/studio-link
 * and opens either the returned link or a fallback studio address. registerLive posts a code and
 * name to /api/live/register. Tables check which URL opens for each answer, how an edit code is
 * added, and that a 401 signs out. A last test checks that destroying the client mid-request
 * returns at once and leaves the stored token in place.
 */
#include "AccountTestSupport.h"

namespace kestrelix::test
{
namespace
{
    const juce::String token = "tok-studio-0001";
} // namespace

class StudioAndLiveTest : public AccountTest
{
};

TEST_F (StudioAndLiveTest, OpeningTheStudio)
{
    storeToken (token);
    SettingsFile settings (settingsFolder);
    // Reloads so the settings object sees the token just written.
    settings.reload();
    ListenLaterClient client (settings, fastLimits());
    const auto base = "https://" + service->host();

    struct Case
    {
        const char* name;
        int status;
        juce::String answer;
        juce::String code;
        juce::String opened; // empty: nothing opens
        bool signedOut;
    };

    // A code is added as "&edit=" after an existing fragment, or as "#edit=" on the bare fallback,
    // with a space encoded as %20. A link on another host is kept, but one with a user part or
    // without https falls back. The 401 case is last because it clears the token the earlier cases
    // need.
    const Case cases[] = {
        { "good link", 200, "{\"url\":\"" + base + "/studio#t=st-1\"}", {}, base + "/studio#t=st-1", false },
        { "good link with a code", 200, "{\"url\":\"" + base + "/studio#t=st-1\"}", "ab cd", base + "/studio#t=st-1&edit=ab%20cd", false },
        { "500 falls back without the token", 500, "{}", {}, base + "/studio", false },
        { "500 with a code", 500, "{}", "x1", base + "/studio#edit=x1", false },
        { "link on another host", 200, "{\"url\":\"https://studio.elsewhere.example/studio#t=1\"}", "x1", "https://studio.elsewhere.example/studio#t=1&edit=x1", false },
        { "link with a user part", 200, "{\"url\":\"https://a@evil.example/studio#t=1\"}", {}, base + "/studio", false },
        { "link that is not https", 200, "{\"url\":\"http://studio.elsewhere.example/studio#t=1\"}", {}, base + "/studio", false },
        { "401 opens nothing and signs out", 401, "{}", {}, {}, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Only the service is reset; the same client and its settings carry on across cases.
        ASSERT_TRUE (service->control ("reset"));
        ASSERT_TRUE (service->script ("POST", "/api/studio-link", c.status, c.answer));

        client.openStudioInBrowser (c.code);
        ASSERT_TRUE (pumpUntil ([&]
                                { return service->requestsTo ("POST", "/api/studio-link").size() == 1; },
                                5000));
        // A page to open is waited for (the browser starts as a process of its
        // own, slow on a loaded machine); no page is shown by a quiet spell.
        if (c.opened.isEmpty())
            pumpFor (600);
        else
            pumpUntil ([&]
                       { return ! openedUrls().isEmpty(); },
                       5000);

        const auto urls = openedUrls();
        if (c.opened.isEmpty())
            EXPECT_EQ (urls.size(), 0);
        else
        {
            ASSERT_EQ (urls.size(), 1);
            EXPECT_EQ (urls[0], c.opened);
        }
        EXPECT_EQ (tokenInFile().isEmpty(), c.signedOut);
    }

    // Signed out: nothing is asked or opened.
    ASSERT_TRUE (service->control ("reset"));
    // Follows the 401 case, so the token is already gone here.
    client.openStudioInBrowser ({});
    pumpFor (400);
    EXPECT_EQ (service->requestsTo ("POST", "/api/studio-link").size(), 0);
    EXPECT_EQ (openedUrls().size(), 0);
}

TEST_F (StudioAndLiveTest, LiveRegistration)
{
    storeToken (token);
    SettingsFile settings (settingsFolder);
    settings.reload();
    ListenLaterClient client (settings, fastLimits());

    // Only the two calls with a code are sent. A name with spaces and parentheses is encoded as
    // %20, with the parentheses left as they are.
    client.registerLive ("kvoxa-abcd2345", "Mix (v2) final");
    client.registerLive ("kvoxa-abcd2345", {});
    client.registerLive ({}, "no code");
    ASSERT_TRUE (pumpUntil ([&]
                            { return service->requestsTo ("POST", "/api/live/register").size() == 2; },
                            5000));
    pumpFor (300);

    auto requests = service->requestsTo ("POST", "/api/live/register");
    ASSERT_EQ (requests.size(), 2);
    // Checked with contains because the two requests may arrive in either order.
    juce::StringArray queries { requests[0]["raw_query"].toString(), requests[1]["raw_query"].toString() };
    EXPECT_TRUE (queries.contains ("code=kvoxa-abcd2345&name=Mix%20(v2)%20final"));
    EXPECT_TRUE (queries.contains ("code=kvoxa-abcd2345"));
    for (const auto& r : requests)
    {
        EXPECT_EQ (r["headers"]["Authorization"].toString(), "Bearer " + token);
        // Each request carries the single-space body.
        EXPECT_EQ (r["body"].toString(), " ");
    }

    // Failures other than 401 are silent; 401 signs out.
    ASSERT_TRUE (service->script ("POST", "/api/live/register", 500, "{}"));
    client.registerLive ("kvoxa-abcd2345", {});
    ASSERT_TRUE (pumpUntil ([&]
                            { return service->requestsTo ("POST", "/api/live/register").size() == 3; },
                            5000));
    pumpFor (300);
    // A 500 leaves the token in the file.
    EXPECT_EQ (tokenInFile(), token);

    ASSERT_TRUE (service->script ("POST", "/api/live/register", 401, "{}"));
    client.registerLive ("kvoxa-abcd2345", {});
    ASSERT_TRUE (pumpUntil ([&]
                            { return tokenInFile().isEmpty(); },
                            5000));

    // Signed out: nothing is sent.
    client.registerLive ("kvoxa-abcd2345", {});
    pumpFor (300);
    // Still four: nothing was sent after the sign-out.
    EXPECT_EQ (service->requestsTo ("POST", "/api/live/register").size(), 4);
}

TEST_F (StudioAndLiveTest, DestroyingTheClientMidRequestIsPromptAndSilent)
{
    storeToken (token);
    SettingsFile settings (settingsFolder);
    // With the real 15 s time-outs, a destructor that waited for its requests would blow the 3000
    // ms bound below.
    auto limits = ListenLaterClient::Limits {}; // the real 15 s time-outs
    limits.firstCallbackPort = callbackPortBase() + 40;

    ASSERT_TRUE (service->script ("GET", "/api/ping", 200, "{}", 0, true));
    juce::uint32 elapsed = 0;
    {
        // The browser never comes back, so the sign-in waits too.
        auto* plan = new juce::DynamicObject();
        // An empty plan means the fake browser never calls back.
        plan->setProperty ("plan", juce::Array<juce::var>());
        ASSERT_TRUE (service->control ("signin", juce::var (plan)));

        ListenLaterClient client (settings, limits);
        client.refreshIdentity();
        client.signIn(); // the pool's second thread
        // Both requests must be in flight before the client goes out of scope.
        ASSERT_TRUE (pumpUntil ([&]
                                { return service->requestsTo ("GET", "/api/ping").size() == 1
                                         && service->requestsTo ("GET", "/apps/kestrelix/auth").size() == 1; },
                                5000));

        elapsed = juce::Time::getMillisecondCounter(); // ~ListenLaterClient runs next
    }
    elapsed = juce::Time::getMillisecondCounter() - elapsed;
    // The destructor must return in under 3 s even though two requests are still open.
    EXPECT_LT (elapsed, 3000u) << "the destructor waited for the network instead of cancelling";

    // Completions that were posted find no client.
    pumpFor (300);
    // Completions arriving after destruction must not touch the stored token.
    EXPECT_EQ (tokenInFile(), token);
}
} // namespace kestrelix::test
