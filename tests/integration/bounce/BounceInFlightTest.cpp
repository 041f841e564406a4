// What happens to a bounce while its upload runs, and to an upload the helper
// never saw finish.
#include "BounceTestSupport.h"

namespace kestrelix::test
{
namespace
{
    // Ticks until the watcher's upload is on the wire (the fake delays its answer).
    void startSlowUpload (BounceTest& test, FakeWebService& service, std::function<void()> tickOnce)
    {
        (void) test;
        for (int i = 0; i < 4; ++i)
            tickOnce();
        ASSERT_TRUE (pumpUntil ([&service]
                                { return service.requestsTo ("POST", "/api/upload").size() == 1; },
                                5000));
    }
} // namespace

// Renamed, moved out of the folder, or the folder switched while the file goes
// out: the link is still recorded and reported, and the file lands beside its
// own "Bounced".
TEST_F (BounceTest, ChangesDuringTheUploadTable)
{
    enum class Change
    {
        Rename,
        Delete,
        SwitchFolder
    };
    struct Case
    {
        const char* what;
        Change change;
        const char* archivedAs; // in the first folder's Uploaded; null: nowhere
    };
    const Case cases[] = {
        { "renamed", Change::Rename, "renamed.wav" },
        { "deleted", Change::Delete, nullptr },
        { "folder switched", Change::SwitchFolder, "song.wav" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        service->control ("reset");
        notices.clear();
        root = service->folder().getChildFile ("bounce-changes-" + juce::String (c.what).removeCharacters (" "));
        root.deleteRecursively();
        root.createDirectory();
        const auto other = root.getSiblingFile (root.getFileName() + "-other");
        other.deleteRecursively();
        other.createDirectory();
        makeWatcher();

        ASSERT_TRUE (service->script ("POST", "/api/upload", 200,
                                      "{\"url\":\"https://" + service->host() + "/l/tok1\",\"token\":\"tok1\"}", 1, false, 700));
        watcher->setFolder (root);
        const auto file = writeBytes (bounced().getChildFile ("song.wav"), 6000);
        BounceFileInfo info;
        ASSERT_TRUE (BounceFiles::look (file, info));
        rescan();
        startSlowUpload (*this, *service, [this]
                         {
                             clockMs += 1000;
                             watcher->tick(); });

        switch (c.change)
        {
            case Change::Rename:
                ASSERT_TRUE (file.moveFileTo (bounced().getChildFile ("renamed.wav")));
                break;
            case Change::Delete:
                ASSERT_TRUE (file.deleteFile());
                break;
            case Change::SwitchFolder:
                watcher->setFolder (other);
                break;
        }
        ASSERT_TRUE (pumpUntil ([this]
                                { return client->getState() == ClientState::Idle; },
                                5000));
        pumpFor (20);

        ASSERT_EQ (notices.size(), 1u);
        EXPECT_EQ (notices[0].link, "https://" + service->host() + "/l/tok1");
        EXPECT_EQ (notices[0].token, "tok1");
        EXPECT_EQ (stateValue (info.key() + ".state"), "done");
        EXPECT_EQ (stateValue (info.key() + ".link"), "https://" + service->host() + "/l/tok1");
        if (c.archivedAs != nullptr)
        {
            EXPECT_TRUE (root.getChildFile ("Uploaded").getChildFile (c.archivedAs).existsAsFile());
        }
        EXPECT_EQ (namesIn (root.getChildFile ("Bounced")).size(), 0);
        EXPECT_EQ (namesIn (other.getChildFile ("Uploaded")).size(), 0);

        // Nothing goes out again.
        rescan();
        tick (8);
        EXPECT_EQ (posts(), 1);
    }
}

// Written to while it went out: not archived; it settles and goes out again.
TEST_F (BounceTest, AFileChangedDuringItsUploadSettlesAgain)
{
    ASSERT_TRUE (service->script ("POST", "/api/upload", 200,
                                  "{\"url\":\"https://" + service->host() + "/l/early\",\"token\":\"early\"}", 1, false, 700));
    watcher->setFolder (root);
    const auto file = writeBytes (bounced().getChildFile ("song.wav"), 6000);
    rescan();
    startSlowUpload (*this, *service, [this]
                     {
                         clockMs += 1000;
                         watcher->tick(); });
    {
        juce::FileOutputStream out (file);
        out.setPosition (file.getSize());
        out.writeText ("more", false, false, nullptr);
    }
    ASSERT_TRUE (pumpUntil ([this]
                            { return client->getState() == ClientState::Idle; },
                            5000));
    pumpFor (20);
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (notices.empty());
    EXPECT_EQ (record (file, "state"), "retry");

    const auto sha = sha256Of (file);
    tick (4);
    ASSERT_EQ (posts(), 2);
    EXPECT_EQ (service->requestsTo ("POST", "/api/upload").getReference (1)["parts"][6]["sha256"].toString(), sha);
    EXPECT_TRUE (uploaded().getChildFile ("song.wav").existsAsFile());
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_EQ (notices[0].link, "https://" + service->host() + "/l/abcd1234");
}

// The helper stopped while a file was going out (state "uploading"): at the
// next start the service is asked first, through the save recovery's look-up.
TEST_F (BounceTest, AnUploadCutShortIsLookedUpFirst)
{
    struct Case
    {
        const char* what;
        int listStatus;
        bool listed;
        int expectedPosts;
        bool archivedAtOnce;
    };
    const Case cases[] = {
        { "the service has it", 200, true, 0, true },
        { "the service does not", 200, false, 1, false },
        { "no answer yet", 503, false, 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        service->control ("reset");
        notices.clear();
        root = service->folder().getChildFile ("bounce-lost-" + juce::String (c.listStatus) + (c.listed ? "l" : "n"));
        root.deleteRecursively();
        ASSERT_TRUE (BounceWatcher::ensureStructure (root));
        const auto file = writeBytes (bounced().getChildFile ("lost mix.wav"), 6000);
        BounceFileInfo info;
        ASSERT_TRUE (BounceFiles::look (file, info));
        const auto startedAt = juce::Time::currentTimeMillis() - 60000;
        writeRecord (file, { { "state", "uploading" }, { "name", "lost mix.wav" }, { "startedAt", juce::String (startedAt) } });

        const auto link = "https://" + service->host() + "/l/found";
        juce::String links = "{\"links\":[";
        if (c.listed)
            links << "{\"title\":\"lost mix\",\"createdAt\":" << juce::String (startedAt + 2000) << ",\"url\":\"" << link << "\"}";
        links << "]}";
        ASSERT_TRUE (service->script ("GET", "/api/links", c.listStatus, links, 0));

        makeWatcher();
        watcher->setFolder (root);
        tick (6);
        if (c.listStatus == 200 && ! c.listed)
        {
            // Not listed yet: the service may still be working on it. Asked
            // again a few times over some minutes before it goes out again.
            EXPECT_EQ (posts(), 0);
            EXPECT_EQ (service->requestsTo ("GET", "/api/links").size(), 1);
            tickThroughLookUpsAgain();
            EXPECT_EQ (service->requestsTo ("GET", "/api/links").size(),
                       1 + (int) BounceWatcher::lookUpAgainSeconds.size());
        }

        EXPECT_EQ (posts(), c.expectedPosts);
        EXPECT_GE (service->requestsTo ("GET", "/api/links").size(), 1);
        EXPECT_EQ (uploaded().getChildFile ("lost mix.wav").existsAsFile(), c.archivedAtOnce || c.expectedPosts == 1);
        if (c.archivedAtOnce)
        {
            EXPECT_EQ (stateValue (info.key() + ".link"), link);
            EXPECT_EQ (stateValue (info.key() + ".state"), "done");
        }
        if (c.listStatus != 200)
        {
            // Asked again after the retry delay, still without sending the file twice.
            EXPECT_EQ (stateValue (info.key() + ".state"), "retry");
            const auto asked = service->requestsTo ("GET", "/api/links").size();
            tick (10);
            EXPECT_GT (service->requestsTo ("GET", "/api/links").size(), asked);
            EXPECT_EQ (posts(), 0);
        }
    }
}
} // namespace kestrelix::test
