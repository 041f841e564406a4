// The look-up that follows an upload whose answer was lost: it finds the
// upload's own link however long the body took, waits for a service that has
// not listed it yet, works without the state file, reads a long link list,
// and never takes what an earlier version of the file got.
#include "BounceTestSupport.h"

namespace kestrelix::test
{
namespace
{
    constexpr juce::int64 minute = 60 * 1000;
} // namespace

class BounceLookUpTest : public BounceTest
{
protected:
    // Bounces name, lets its upload go out whole and get no answer (the
    // service stalls past the idle limit): the service may now hold it.
    juce::File bounceAndLoseTheAnswer (const juce::String& name, int bytes = 6000)
    {
        EXPECT_TRUE (service->script ("POST", "/api/upload", 200, "{}", 1, true));
        const auto file = writeBytes (bounced().getChildFile (name), bytes);
        rescan();
        tickUntilPosted (posts());
        EXPECT_TRUE (pumpUntil ([this]
                                { return client->getState() == ClientState::Idle && ! watcher->isBusy(); },
                                10000));
        pumpFor (20);
        return file;
    }

    juce::String linkOn (const juce::String& name) const { return "https://" + service->host() + "/l/" + name; }
    juce::String defaultLink() const { return linkOn ("abcd1234"); }
};

// The body took longer than the look-up window once allowed (a 300 MB bounce
// on a slow uplink): the link the service made at its end is still its own.
TEST_F (BounceLookUpTest, TheOwnLinkIsTakenHoweverLongTheBodyTook)
{
    struct Case
    {
        const char* what;
        juce::int64 bodyTookMs;          // the wall clock moves on by this while the body goes out
        juce::int64 createdAfterStartMs; // the listed link's time, from the upload's start
        bool taken;
    };
    const Case cases[] = {
        { "16 minutes of body", 17 * minute, 16 * minute, true },
        { "40 minutes of body", 41 * minute, 40 * minute, true },
        { "made after the look-up, past the clock allowance", 0, 5 * minute, false },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startCaseIn ("lookup-long-" + juce::String (++index));
        wallAheadMs = 0;

        const auto file = bounceAndLoseTheAnswer ("long mix.wav");
        BounceFileInfo info;
        ASSERT_TRUE (BounceFiles::look (file, info));
        ASSERT_EQ (posts(), 1);
        const auto startedAt = stateValue (info.key() + ".startedAt").getLargeIntValue();
        ASSERT_GT (startedAt, 0);
        wallAheadMs = c.bodyTookMs;

        const auto own = linkOn ("long" + juce::String (index));
        juce::Array<juce::var> links;
        links.add (listedLink ("long mix", startedAt + c.createdAfterStartMs, own));
        ASSERT_TRUE (service->script ("GET", "/api/links", 200, linkList (links), 0));

        tick (12);
        if (! c.taken)
            tickThroughLookUpsAgain();

        EXPECT_GE (service->requestsTo ("GET", "/api/links").size(), 1);
        EXPECT_EQ (posts(), c.taken ? 1 : 2);
        EXPECT_EQ (stateValue (info.key() + ".state"), "done");
        EXPECT_EQ (stateValue (info.key() + ".link"), c.taken ? own : defaultLink());
        EXPECT_TRUE (uploaded().getChildFile ("long mix.wav").existsAsFile());
    }
}

// The service lists the link only once it has worked on the file: look-ups
// that come before are asked again, and no second copy goes out meanwhile.
TEST_F (BounceLookUpTest, ALinkListedOnlyAfterProcessingIsWaitedFor)
{
    const juce::int64 processingTimes[] = { 40 * 1000, 4 * minute };

    int index = 0;
    for (const auto processingMs : processingTimes)
    {
        SCOPED_TRACE ("listed after " + juce::String (processingMs / 1000) + " s");
        startCaseIn ("lookup-processing-" + juce::String (++index));
        notices.clear();

        const auto file = bounceAndLoseTheAnswer ("slow mix.wav");
        BounceFileInfo info;
        ASSERT_TRUE (BounceFiles::look (file, info));
        const auto receivedAt = clockMs; // the service had the whole body by now
        const auto startedAt = stateValue (info.key() + ".startedAt").getLargeIntValue();

        // Until then the service answers with its (empty) list.
        const auto own = linkOn ("slow" + juce::String (index));
        bool listed = false;
        for (int second = 0; second < 420 && ! uploaded().getChildFile ("slow mix.wav").existsAsFile(); ++second)
        {
            if (! listed && clockMs - receivedAt >= processingMs)
            {
                juce::Array<juce::var> links;
                links.add (listedLink ("slow mix", startedAt + 2000, own));
                ASSERT_TRUE (service->script ("GET", "/api/links", 200, linkList (links), 0));
                listed = true;
            }
            tick();
        }

        EXPECT_TRUE (listed);
        EXPECT_GE (service->requestsTo ("GET", "/api/links").size(), 2);
        EXPECT_EQ (posts(), 1) << "a second copy went out before the service listed the first";
        EXPECT_EQ (stateValue (info.key() + ".state"), "done");
        EXPECT_EQ (stateValue (info.key() + ".link"), own);
        ASSERT_EQ (notices.size(), 1u);
        EXPECT_EQ (notices[0].link, own);
    }
}

// Without a usable state file, what the look-up needs is kept with the
// upload: the lost answer is looked up, never followed by a blind second copy.
TEST_F (BounceLookUpTest, AStateFileThatFailsNeverSendsBlind)
{
    int index = 0;
    for (const auto& c : stateFileFaults)
    {
        SCOPED_TRACE (c.what);
        ++index;
        ASSERT_TRUE (service->control ("reset"));
        notices.clear();
        useFreshSettings ("settings-lookup-" + juce::String (index));
        breakStateFile (c.fault);
        root = service->folder().getChildFile ("lookup-statefile-" + juce::String (index)).getChildFile ("Tessane");
        root.deleteRecursively();
        ASSERT_TRUE (root.createDirectory());
        makeWatcher();
        watcher->setFolder (root);

        const auto upload = juce::Time::currentTimeMillis();
        bounceAndLoseTheAnswer ("blind mix.wav");
        ASSERT_EQ (posts(), 1);

        const auto own = linkOn ("blind" + juce::String (index));
        juce::Array<juce::var> links;
        links.add (listedLink ("blind mix", upload + 1500, own));
        ASSERT_TRUE (service->script ("GET", "/api/links", 200, linkList (links), 0));
        tick (12);

        EXPECT_GE (service->requestsTo ("GET", "/api/links").size(), 1) << "the lost answer was not looked up";
        EXPECT_EQ (posts(), 1) << "a second copy went out blind";
        EXPECT_TRUE (uploaded().getChildFile ("blind mix.wav").existsAsFile());
        ASSERT_EQ (notices.size(), 1u);
        EXPECT_EQ (notices[0].link, own);

        tick (30);
        EXPECT_EQ (posts(), 1);
    }
}

// An account with thousands of links: the whole list is read, and the
// upload's own link found at its end.
TEST_F (BounceLookUpTest, AListOfTenThousandLinksIsRead)
{
    watcher->setFolder (root);
    const auto file = bounceAndLoseTheAnswer ("last mix.wav");
    BounceFileInfo info;
    ASSERT_TRUE (BounceFiles::look (file, info));
    const auto startedAt = stateValue (info.key() + ".startedAt").getLargeIntValue();

    // Older links first, with the notes listeners see; the new one comes last.
    juce::Array<juce::var> links;
    const auto note = juce::String::repeatedString ("a note for the band. ", 10);
    for (int i = 0; i < 9999; ++i)
    {
        auto link = listedLink ("take " + juce::String (i), startedAt - 86400000 + i, linkOn ("old" + juce::String (i)));
        link.getDynamicObject()->setProperty ("message", note);
        links.add (link);
    }
    const auto own = linkOn ("lastmix");
    links.add (listedLink ("last mix", startedAt + 3000, own));
    const auto list = linkList (links);
    ASSERT_GT (list.getNumBytesAsUTF8(), (size_t) 2 * 1024 * 1024);
    ASSERT_TRUE (service->script ("GET", "/api/links", 200, list, 0));

    tick (12);

    EXPECT_EQ (posts(), 1);
    EXPECT_EQ (stateValue (info.key() + ".state"), "done");
    EXPECT_EQ (stateValue (info.key() + ".link"), own);
    EXPECT_TRUE (uploaded().getChildFile ("last mix.wav").existsAsFile());
}

// The file is rendered again while its first upload runs; that upload's
// answer is for the old version. The next upload loses its answer: the link
// the old version got is never taken for it.
TEST_F (BounceLookUpTest, ARenderAgainNeverTakesTheOldVersionsLink)
{
    struct Case
    {
        const char* what;
        bool ownListed; // the second upload's own link is listed too
    };
    const Case cases[] = {
        { "only the old version's link listed", false },
        { "the old version's link listed before the new one's", true },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startCaseIn ("lookup-render-" + juce::String (++index));

        // The first upload: answered late, after the DAW wrote the file again.
        const auto old = linkOn ("old" + juce::String (index));
        ASSERT_TRUE (service->script ("POST", "/api/upload", 200, "{\"url\":\"" + old + "\",\"token\":\"o1\"}", 1,
                                      false, 1500));
        const auto file = writeBytes (bounced().getChildFile ("mix.wav"), 6000, 1);
        BounceFileInfo info;
        ASSERT_TRUE (BounceFiles::look (file, info));
        rescan();
        tickUntilPosted();
        {
            juce::FileOutputStream out (file);
            out.setPosition (file.getSize());
            out.writeRepeatedByte (2, 500);
        }
        ASSERT_TRUE (pumpUntil ([this]
                                { return client->getState() == ClientState::Idle && ! watcher->isBusy(); },
                                10000));
        pumpFor (20);
        EXPECT_EQ (record (file, "state"), "retry");

        // The second upload, of the new version, loses its answer.
        ASSERT_TRUE (service->script ("POST", "/api/upload", 200, "{}", 1, true));
        tickUntilPosted (1);
        ASSERT_TRUE (pumpUntil ([this]
                                { return client->getState() == ClientState::Idle && ! watcher->isBusy(); },
                                10000));
        pumpFor (20);
        const auto startedAt = stateValue (info.key() + ".startedAt").getLargeIntValue();

        const auto own = linkOn ("new" + juce::String (index));
        juce::Array<juce::var> links;
        links.add (listedLink ("mix", startedAt - 5000, old));
        if (c.ownListed)
            links.add (listedLink ("mix", startedAt + 2000, own));
        ASSERT_TRUE (service->script ("GET", "/api/links", 200, linkList (links), 0));

        tick (12);
        if (! c.ownListed)
            tickThroughLookUpsAgain();

        EXPECT_EQ (posts(), c.ownListed ? 2 : 3);
        EXPECT_EQ (stateValue (info.key() + ".state"), "done");
        EXPECT_EQ (stateValue (info.key() + ".link"), c.ownListed ? own : defaultLink());
        ASSERT_TRUE (uploaded().getChildFile ("mix.wav").existsAsFile());
        EXPECT_EQ (uploaded().getChildFile ("mix.wav").getSize(), 6500);
        for (const auto& n : notices)
            EXPECT_NE (n.link, old);
    }
}

// The look-up finds the upload listed with a url we cannot use: the service
// has the file all the same, as after a 200 without a usable link.
TEST_F (BounceLookUpTest, AListedUploadWithAnUnusableUrlIsSent)
{
    const char* const urls[] = { "https://user@listen.elsewhere.example/l/1", "http://listen.elsewhere.example/l/1",
                                 "", "/l/relative" };

    int index = 0;
    for (const auto* url : urls)
    {
        SCOPED_TRACE (url);
        startCaseIn ("lookup-unusable-" + juce::String (++index));

        const auto file = bounceAndLoseTheAnswer ("odd mix.wav");
        BounceFileInfo info;
        ASSERT_TRUE (BounceFiles::look (file, info));
        const auto startedAt = stateValue (info.key() + ".startedAt").getLargeIntValue();
        juce::Array<juce::var> links;
        links.add (listedLink ("odd mix", startedAt + 2000, url));
        ASSERT_TRUE (service->script ("GET", "/api/links", 200, linkList (links), 0));

        tick (40);

        EXPECT_EQ (posts(), 1) << "a second copy of a file the service lists";
        EXPECT_EQ (stateValue (info.key() + ".state"), "done");
        EXPECT_EQ (stateValue (info.key() + ".link"), "");
        EXPECT_TRUE (uploaded().getChildFile ("odd mix.wav").existsAsFile());
        ASSERT_EQ (notices.size(), 1u);
        EXPECT_EQ (notices[0].link, "");
    }
}
} // namespace kestrelix::test
