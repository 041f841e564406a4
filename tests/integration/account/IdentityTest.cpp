/*
 * Checks how ListenLaterClient's identity refresh turns answers to GET /api/ping into email,
 * display name, avatar and upload limit, and when it drops the stored token. Each table case
 * resets the service and settings, stores a token, lets one ordinary answer fill the fields, then
 * scripts one answer, refreshes again and compares the fields and the token both in the file and
 * in the client. The other tests cover a client with no token, a sign-out made by one client that
 * a second client sharing the settings folder must keep, and a delayed 401 that arrives after a
 * newer token was stored.
 */
#include "AccountTestSupport.h"

namespace kestrelix::test
{
namespace
{
    // Stored before each client is built; every ping the service logs must carry it as "Bearer " +
    // token.
    const juce::String token = "tok-identity-0001";
    // The limit before any answer: 500 * 1048576 = 524288000 bytes, which stays when no token
    // means no ping is sent.
    const juce::int64 defaultMax = 500 * 1048576LL;
    // 100 * 1048576 bytes, set by the first ordinary answer; cases whose limit is unusable expect
    // the client to end up here.
    const juce::int64 serviceMax = 104857600; // the fake's default answer

    // Base64-encodes a fixed byte array into a data URL; every call gives the same text, so the
    // "full" case can compare the avatar exactly.
    juce::String smallPng()
    {
        juce::MemoryOutputStream png;
        const juce::uint8 head[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                     0, 0, 0, 32, 0, 0, 0, 32, 8, 6, 0, 0, 0 };
        png.write (head, sizeof (head));
        return "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getDataSize());
    }
} // namespace

class IdentityTest : public AccountTest
{
protected:
    // Counts pings the service logged since its last reset; the table waits for 2, the ordinary
    // answer plus the scripted one.
    int pings() { return service->requestsTo ("GET", "/api/ping").size(); }
};

TEST_F (IdentityTest, AnswerTable)
{
    struct Case
    {
        const char* name;
        int status;
        juce::String body; // sent as text
        bool stall;
        // expected afterwards
        bool changes; // false: the fields keep the first answer's values
        const char* email;
        const char* displayName;
        juce::int64 maxFileBytes;
        // False only for the 401 case, where both the file and the client's memory must lose the
        // token.
        bool tokenKept;
    };

    // 100000 nested arrays as the email value; expected, like plain HTML, to leave email and name
    // empty and the limit at serviceMax.
    const juce::String deep = "{\"email\":" + juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000) + "}";
    // An email of 3 * 1024 * 1024 = 3145728 characters; unlike "deeply nested", this answer is
    // expected to change nothing, as with a 500 or a stall.
    const juce::String huge = "{\"email\":\"" + juce::String::repeatedString ("x", 3 * 1024 * 1024) + "\"}";

    const Case cases[] = {
        { "full", 200, "{\"email\":\"a@b.example\",\"name\":\"Ann\",\"avatar\":\"" + smallPng() + "\",\"caps\":{\"maxFileBytes\":1048576.9}}",
          false, true, "a@b.example", "Ann", 1048576, true },
        { "missing caps", 200, "{\"email\":\"a@b.example\",\"name\":\"Ann\"}", false, true, "a@b.example", "Ann", serviceMax, true },
        { "caps not an object", 200, "{\"email\":\"e\",\"caps\":[5]}", false, true, "e", "", serviceMax, true },
        { "zero limit", 200, "{\"email\":\"e\",\"caps\":{\"maxFileBytes\":0}}", false, true, "e", "", serviceMax, true },
        { "negative limit", 200, "{\"email\":\"e\",\"caps\":{\"maxFileBytes\":-7}}", false, true, "e", "", serviceMax, true },
        { "limit as text", 200, "{\"email\":\"e\",\"caps\":{\"maxFileBytes\":\"9\"}}", false, true, "e", "", serviceMax, true },
        { "absurd limit", 200, "{\"email\":\"e\",\"caps\":{\"maxFileBytes\":1e300}}", false, true, "e", "", (juce::int64) 1 << 40, true },
        { "no email", 200, "{\"name\":\"Ann\"}", false, true, "", "Ann", serviceMax, true },
        { "email not text", 200, "{\"email\":42,\"name\":\"A\\u0007nn\\n\"}", false, true, "", "Ann", serviceMax, true },
        { "not JSON", 200, "<html>oops</html>", false, true, "", "", serviceMax, true },
        { "deeply nested", 200, deep, false, true, "", "", serviceMax, true },
        { "500", 500, "{\"email\":\"x@y\"}", false, false, "", "", 0, true },
        { "too large", 200, huge, false, false, "", "", 0, true },
        { "stalled", 200, "{}", true, false, "", "", 0, true },
        { "401", 401, "{}", false, true, "", "", serviceMax, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears scripts and the request log, so pings() starts from zero in each case.
        ASSERT_TRUE (service->control ("reset"));
        // A fresh settings folder each case keeps the 401 case's sign-out from reaching later
        // cases.
        settingsFolder.deleteRecursively();
        storeToken (token);

        SettingsFile settings (settingsFolder);
        ListenLaterClient client (settings, fastLimits());
        EXPECT_EQ (client.getMaxFileBytes(), defaultMax);

        // A first, ordinary answer fills the fields.
        client.refreshIdentity();
        ASSERT_TRUE (pumpUntil ([&]
                                { return client.getEmail().isNotEmpty(); },
                                5000));
        EXPECT_EQ (client.getMaxFileBytes(), serviceMax);

        // Scripts exactly one ping ("times" 1) with the case's status, raw text body and stall
        // flag.
        auto* s = new juce::DynamicObject();
        s->setProperty ("method", "GET");
        s->setProperty ("path", "/api/ping");
        s->setProperty ("status", c.status);
        s->setProperty ("text", c.body);
        s->setProperty ("stall", c.stall);
        s->setProperty ("times", 1);
        ASSERT_TRUE (service->control ("script", juce::var (s)));

        client.refreshIdentity();
        // Two pings only prove the scripted request arrived; the pump after it gives the client
        // time to handle the answer, longer for a stall.
        ASSERT_TRUE (pumpUntil ([&]
                                { return pings() == 2; },
                                5000));
        pumpFor (c.stall ? 2500 : 400);

        if (c.changes)
        {
            EXPECT_EQ (client.getEmail(), c.email);
            EXPECT_EQ (client.getDisplayName(), c.displayName);
            EXPECT_EQ (client.getMaxFileBytes(), c.maxFileBytes);
        }
        else
        {
            EXPECT_EQ (client.getEmail(), "producer@example.com");
            EXPECT_EQ (client.getDisplayName(), "Pat Producer");
            EXPECT_EQ (client.getMaxFileBytes(), serviceMax);
        }

        if (juce::String (c.name) == "full")
        {
            EXPECT_EQ (client.getAvatar(), smallPng());
        }

        // Checks the file and the client's own copy separately, since they can differ.
        EXPECT_EQ (tokenInFile(), c.tokenKept ? token : juce::String());
        EXPECT_EQ (client.storedToken(), c.tokenKept ? token : juce::String());

        // Every ping, the 401 one included, carried the original bearer token.
        for (const auto& request : service->requestsTo ("GET", "/api/ping"))
            EXPECT_EQ (request["headers"]["Authorization"].toString(), "Bearer " + token);
    }
}

TEST_F (IdentityTest, WithoutATokenNothingIsSentAndTheLimitStays)
{
    SettingsFile settings (settingsFolder);
    ListenLaterClient client (settings, fastLimits());
    client.refreshIdentity();
    pumpFor (300);
    EXPECT_EQ (pings(), 0);
    EXPECT_EQ (client.getEmail(), "");
    EXPECT_EQ (client.getMaxFileBytes(), defaultMax);
}

TEST_F (IdentityTest, SignOutInOneProgramSticksInTheOther)
{
    storeToken (token);
    // Two SettingsFile objects on one folder, each with its own client, share a single token file.
    SettingsFile senderSettings (settingsFolder), helperSettings (settingsFolder);
    ListenLaterClient sender (senderSettings, fastLimits()), helper (helperSettings, fastLimits());

    sender.refreshIdentity();
    helper.refreshIdentity();
    ASSERT_TRUE (pumpUntil ([&]
                            { return sender.getEmail().isNotEmpty() && helper.getEmail().isNotEmpty(); },
                            5000));

    helper.signOut();
    EXPECT_EQ (helper.getEmail(), "");
    EXPECT_EQ (tokenInFile(), "");

    // The Sender writes something of its own: the removed token must not come back.
    ASSERT_TRUE (sender.writeSettings ([] (SettingsFile::Values& v)
                                       { v["pendingSaveTitle"] = "Take 1"; }));
    // The Sender's write is based on its stale in-memory copy; the token must stay gone both in
    // the file and in the Sender.
    EXPECT_EQ (tokenInFile(), "");
    EXPECT_EQ (sender.storedToken(), "");

    // Its next identity check finds no token and asks nothing.
    const int before = pings();
    sender.refreshIdentity();
    pumpFor (300);
    EXPECT_EQ (pings(), before);
    EXPECT_EQ (sender.getEmail(), "");
}

TEST_F (IdentityTest, AStale401LeavesANewerTokenAlone)
{
    storeToken (token);
    SettingsFile settings (settingsFolder);
    ListenLaterClient client (settings, fastLimits());

    // The arguments after the body are times 1, no stall and 500; the test stores a newer token
    // while this 401 is on its way and expects it to leave that token alone.
    ASSERT_TRUE (service->script ("GET", "/api/ping", 401, "{}", 1, false, 500));
    client.refreshIdentity();
    ASSERT_TRUE (pumpUntil ([&]
                            { return pings() == 1; },
                            5000));

    // Meanwhile the other program signs in again.
    storeToken ("tok-newer-0002");
    // Long enough for the delayed 401 to reach the client and be handled.
    pumpFor (900);

    EXPECT_EQ (tokenInFile(), "tok-newer-0002");

    // A 401 for the token that is still stored does sign out.
    ASSERT_TRUE (service->script ("GET", "/api/ping", 401, "{}"));
    client.refreshIdentity();
    ASSERT_TRUE (pumpUntil ([&]
                            { return tokenInFile().isEmpty(); },
                            5000));
    EXPECT_EQ (client.getEmail(), "");
}
} // namespace kestrelix::test
