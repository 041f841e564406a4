// A service that hands out its links on a host of their own: every place a
// link comes from (take and file uploads, the look-ups of lost answers, the
// studio link) takes it, and the API requests still go to the service host.
#include "FileBytes.h"
#include "UploadTestSupport.h"

#include <memory>
#include <optional>

namespace kestrelix::test
{
namespace
{
    const juce::String linksHost = "listen.links-elsewhere.example";
    const juce::String elsewhere = "https://" + linksHost;

    class LinksElsewhereTest : public UploadTest
    {
    protected:
        void SetUp() override
        {
            UploadTest::SetUp();
            ASSERT_TRUE (service->setLinksHost (linksHost));
        }

        // A links answer holding one link titled title, made at createdAt.
        static juce::String oneLink (const juce::String& title, juce::int64 createdAt, const juce::String& url)
        {
            return linkList ({ listedLink (title, createdAt, url) });
        }
    };
} // namespace

// The service's own answers, unscripted, with links on the other host.
TEST_F (LinksElsewhereTest, UploadsTakeTheLinkTheServiceGives)
{
    auto& client = signedInClient();

    // A take, as the Sender keeps it.
    client.saveSnapshot (take (24000), 24000, 48000.0, "take one", "");
    ASSERT_TRUE (waitIdle (client));
    EXPECT_EQ (client.getLastLink(), elsewhere + "/l/abcd1234");
    EXPECT_EQ (client.getLinkToken(), "abcd1234");
    EXPECT_EQ (client.getStatusMessage(), "");
    EXPECT_FALSE (markerInFile().present);

    // A file, as the helper sends it, with its own result.
    const auto file = writeBytes (tempFolder.getChildFile ("bounce.wav"), 3000);
    auto own = std::make_shared<std::optional<ListenLaterClient::Result>>();
    ASSERT_TRUE (client.uploadFile (file, "", 7, "", "", false, false, [own] (const ListenLaterClient::Result& r)
                                    { *own = r; }));
    ASSERT_TRUE (pumpUntil ([&]
                            { return own->has_value(); },
                            10000));
    EXPECT_TRUE ((*own)->ok);
    EXPECT_EQ ((*own)->url, elsewhere + "/l/abcd1234");
    EXPECT_EQ (client.getLastLink(), elsewhere + "/l/abcd1234");

    // Both went to the service host itself.
    EXPECT_EQ (service->requestsTo ("POST", "/api/upload").size(), 2);
}

// The studio link on the other host opens the studio and names the link to
// edit; a link edit takes its bearer from it and patches on the service host.
TEST_F (LinksElsewhereTest, TheStudioLinkOnAnotherHost)
{
    auto& client = signedInClient();

    client.openStudioInBrowser ("abcd1234");
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! openedUrls().isEmpty(); },
                            5000));
    EXPECT_EQ (openedUrls(), juce::StringArray (elsewhere + "/studio#t=st-" + token + "&edit=abcd1234"));

    const auto file = writeBytes (tempFolder.getChildFile ("edit me.wav"), 3000);
    ASSERT_TRUE (client.uploadFile (file, "", 7, "", "", false, false));
    ASSERT_TRUE (waitIdle (client));
    client.applyLinkEdits ("t", "", "", false, 7, false, false);
    ASSERT_TRUE (waitIdle (client));
    EXPECT_EQ (client.getStatusMessage(), "") << "the edit stuck";
    const auto patches = service->requestsTo ("PATCH", "/api/links/abcd1234");
    ASSERT_EQ (patches.size(), 1);
    EXPECT_EQ (patches.getReference (0)["headers"]["Authorization"].toString(), "Bearer st-" + token);
}

// Both look-ups of an answer that never came find a link on the other host.
TEST_F (LinksElsewhereTest, LookUpsFindALinkOnAnotherHost)
{
    auto& client = signedInClient();
    const auto startedAt = juce::Time::currentTimeMillis() - 60000;

    // The helper's look-up of a bounce whose upload was cut short.
    ASSERT_TRUE (service->script ("GET", "/api/links", 200, oneLink ("lost mix", startedAt + 2000, elsewhere + "/l/lost")));
    auto found = std::make_shared<std::optional<std::pair<bool, juce::String>>>();
    client.lookUpLostUpload ("lost mix", startedAt, juce::Time::currentTimeMillis(), {},
                             [found] (const ListenLaterClient::LostUpload& answer)
                             { *found = std::make_pair (answer.answered, answer.link); });
    ASSERT_TRUE (pumpUntil ([&]
                            { return found->has_value(); },
                            5000));
    EXPECT_TRUE ((*found)->first);
    EXPECT_EQ ((*found)->second, elsewhere + "/l/lost");

    // The Sender's recovery of a take whose answer was lost.
    writeMarker ("lost take", juce::String (startedAt));
    ASSERT_TRUE (service->script ("GET", "/api/links", 200, oneLink ("lost take", startedAt, elsewhere + "/l/take")));
    clientSettings->reload();
    client.reconcilePendingSave();
    ASSERT_TRUE (pumpUntil ([&]
                            { return client.getLastLink().isNotEmpty(); },
                            5000));
    EXPECT_EQ (client.getLastLink(), elsewhere + "/l/take");
    EXPECT_EQ (client.getStatusMessage(), "recovered your last save.");
    EXPECT_FALSE (markerInFile().present);
}
} // namespace kestrelix::test
