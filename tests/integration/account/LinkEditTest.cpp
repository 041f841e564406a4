// Link edits after a file upload: the JSON the service parses, the studio
// token as bearer, and the failures that sign out and those that do not.
#include "UploadTestSupport.h"

namespace kestrelix::test
{
namespace
{
    // Expected whenever the link exists but an edit was not sent or not accepted; only a
    // studio-link 401 shows the sign-in message instead.
    const juce::String editsDidntStick = "link made - edits didn't stick. fix them in the studio.";

    class LinkEditTest : public UploadTest
    {
    protected:
        // Uploads a file whose answer names the link linkToken.
        void uploadWithLink (ListenLaterClient& client, const juce::String& linkToken)
        {
            // The upload answer names the link URL on the service host and the link token that
            // later edits go to as PATCH /api/links/<token>.
            auto* answer = new juce::DynamicObject();
            answer->setProperty ("url", "https://" + service->host() + "/l/abc");
            answer->setProperty ("token", linkToken);
            ASSERT_TRUE (service->script ("POST", "/api/upload", 200, juce::JSON::toString (juce::var (answer))));
            const auto file = tempFolder.getChildFile ("edit me.wav");
            file.replaceWithText ("RIFF");
            ASSERT_TRUE (client.uploadFile (file, "", 7, "", "", false, false));
            ASSERT_TRUE (waitIdle (client));
            // Later tests depend on the client having kept this exact token.
            ASSERT_EQ (client.getLinkToken(), linkToken);
        }

        // The path is fixed to abcd1234, so the hostile-token test counts the whole log instead.
        juce::Array<juce::var> patches() { return service->requestsTo ("PATCH", "/api/links/abcd1234"); }
    };
} // namespace

TEST_F (LinkEditTest, BodyTable)
{
    storeToken (token);
    SettingsFile settings (settingsFolder);
    // Reads the token just stored into this settings object before the client is built on it.
    settings.reload();
    ListenLaterClient client (settings, uploadLimits());
    uploadWithLink (client, "abcd1234");

    struct Case
    {
        const char* title;
        const char* message;
        const char* pin;
        bool pinSet;
        int days;
        bool burn, download;
        const char* expected; // the object the service must parse
    };
    // pinSet with an empty pin sends "pin":null; pinSet false omits "pin" even for "55"; burn
    // sends "burn":true with no expiryDays; days 0 omits expiryDays. Key order and value types are
    // compared too.
    const Case cases[] = {
        { "Mix \"2\"", "hi\nthere", "1234", true, 3, false, true,
          R"({"title":"Mix \"2\"","message":"hi\nthere","pin":"1234","expiryDays":3,"allowDownload":true})" },
        { "t", "", "", true, 7, false, false, R"({"title":"t","message":"","pin":null,"expiryDays":7,"allowDownload":false})" },
        { "t", "", "55", false, 7, true, false, R"({"title":"t","message":"","burn":true,"allowDownload":false})" },
        { "t", "m", "", false, 0, false, true, R"({"title":"t","message":"m","allowDownload":true})" },
    };

    int expectedPatches = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        client.applyLinkEdits (c.title, c.message, c.pin, c.pinSet, c.days, c.burn, c.download);
        // An edit is accepted at once, shown as Saving, and ends with an empty status.
        EXPECT_EQ (client.getState(), ClientState::Saving);
        ASSERT_TRUE (waitIdle (client));
        EXPECT_EQ (client.getStatusMessage(), "");

        const auto sent = patches();
        ASSERT_EQ (sent.size(), ++expectedPatches);
        const auto& patch = sent.getLast();
        // The bearer is the studio token taken from the studio link's "#t=" part, which is "st-"
        // plus the account token here; see the "without #t=" failure.
        EXPECT_EQ (patch["headers"]["Authorization"].toString(), "Bearer st-" + token);
        EXPECT_EQ (patch["headers"]["Content-Type"].toString(), "application/json");

        const auto body = juce::JSON::parse (patch["body"].toString());
        const auto expected = juce::JSON::parse (c.expected);
        ASSERT_NE (body.getDynamicObject(), nullptr) << patch["body"].toString();
        const auto& got = body.getDynamicObject()->getProperties();
        const auto& want = expected.getDynamicObject()->getProperties();
        // Equal counts before the loop make any extra key a failure.
        ASSERT_EQ (got.size(), want.size()) << patch["body"].toString();
        for (int i = 0; i < want.size(); ++i)
        {
            // Same keys, in the same order, with values of the same kind.
            EXPECT_EQ (got.getName (i).toString(), want.getName (i).toString());
            // equalsWithSameType tells 3 from "3" and null from "", which plain equality could
            // miss.
            EXPECT_TRUE (got.getValueAt (i).equalsWithSameType (want.getValueAt (i)))
                << want.getName (i).toString() << ": " << got.getValueAt (i).toString();
        }
    }
    // Edits change neither the link token nor the shown link.
    EXPECT_EQ (client.getLinkToken(), "abcd1234");
    EXPECT_EQ (client.getLastLink(), "https://" + service->host() + "/l/abc");
}

TEST_F (LinkEditTest, FailureTable)
{
    struct Case
    {
        const char* what;
        int studioStatus;
        juce::String studioJson;
        int patchStatus;
        bool patched;
        bool signedOut;
        juce::String status;
    };
    // A studio URL with no "#t=" part, so no bearer can be taken from it.
    const juce::String noToken = "{\"url\":\"https://127.0.0.1/studio\"}";
    // studioStatus 0 leaves the studio link unscripted; any studio-link failure means no PATCH is
    // sent; a 401 on the PATCH itself keeps the account signed in.
    const Case cases[] = {
        { "studio link 401", 401, "{}", 200, false, true, "your sign-in expired - sign in again." },
        { "studio link without #t=", 200, noToken, 200, false, false, editsDidntStick },
        { "studio link 500", 500, "{}", 200, false, false, editsDidntStick },
        { "PATCH 401", 0, {}, 401, true, false, editsDidntStick },
        { "PATCH 500", 0, {}, 500, true, false, editsDidntStick },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Clears scripts and the log so patches() counts only this case.
        service->control ("reset");
        storeToken (token);
        SettingsFile settings (settingsFolder);
        settings.reload();
        ListenLaterClient client (settings, uploadLimits());
        uploadWithLink (client, "abcd1234");

        if (c.studioStatus != 0)
        {
            ASSERT_TRUE (service->script ("POST", "/api/studio-link", c.studioStatus, c.studioJson));
        }
        ASSERT_TRUE (service->script ("PATCH", "/api/links/abcd1234", c.patchStatus, "{}"));

        client.applyLinkEdits ("t", "", "", false, 7, false, false);
        ASSERT_TRUE (waitIdle (client));
        EXPECT_EQ (patches().size(), c.patched ? 1 : 0);
        EXPECT_EQ (tokenInFile(), c.signedOut ? "" : token);
        EXPECT_EQ (client.getStatusMessage(), c.status);
        // Signing out also forgets the link token.
        EXPECT_EQ (client.getLinkToken(), c.signedOut ? "" : "abcd1234");
    }
}

// The link token goes into the request path: one that is not a plain token
// sends nothing at all.
TEST_F (LinkEditTest, HostileLinkTokensSendNothing)
{
    storeToken (token);
    SettingsFile settings (settingsFolder);
    settings.reload();
    ListenLaterClient client (settings, uploadLimits());

    // Path climbing, slash, query, fragment, percent escape, space, and bytes outside ASCII.
    for (const char* hostile : { "../../api/upload", "a/b", "x?y=1", "x#y", "a%2Fb", "a b", "t\xc3\xa9" })
    {
        SCOPED_TRACE (hostile);
        service->control ("reset");
        uploadWithLink (client, juce::String::fromUTF8 (hostile));
        // Counts all logged requests, since a hostile token would change the path the edit goes
        // to.
        const auto before = service->controlGet ("log").size();
        client.applyLinkEdits ("t", "", "", false, 7, false, false);
        ASSERT_TRUE (waitIdle (client));
        // Gives a request sent late time to show up in the log.
        pumpFor (100);
        EXPECT_EQ (service->controlGet ("log").size(), before);
        EXPECT_EQ (client.getStatusMessage(), editsDidntStick);
    }
}

TEST_F (LinkEditTest, NothingWithoutALinkOrWhileBusy)
{
    storeToken (token);
    SettingsFile settings (settingsFolder);
    settings.reload();
    ListenLaterClient client (settings, uploadLimits());

    // After a failed upload there is no link to edit.
    ASSERT_TRUE (service->script ("POST", "/api/upload", 500, "{}"));
    const auto file = tempFolder.getChildFile ("x.wav");
    file.replaceWithText ("RIFF");
    ASSERT_TRUE (client.uploadFile (file, "", 7, "", "", false, false));
    ASSERT_TRUE (waitIdle (client));
    // With no link the edit does nothing, so the state is Idle at once rather than Saving.
    client.applyLinkEdits ("t", "", "", false, 7, false, false);
    EXPECT_EQ (client.getState(), ClientState::Idle);

    uploadWithLink (client, "abcd1234");
    // Busy with an upload: the edit is ignored.
    ASSERT_TRUE (service->script ("POST", "/api/upload", 500, "{}", 1, false, 600));
    ASSERT_TRUE (client.uploadFile (file, "", 7, "", "", false, false));
    client.applyLinkEdits ("t", "", "", false, 7, false, false);
    ASSERT_TRUE (waitIdle (client));
    pumpFor (200);
    // No PATCH: the edit made while busy was dropped, not queued.
    EXPECT_EQ (patches().size(), 0);

    // cancelSave while idle changes nothing.
    client.cancelSave();
    EXPECT_EQ (client.getState(), ClientState::Idle);
}
} // namespace kestrelix::test
