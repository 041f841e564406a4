// Uploads whose answer never came: the service may hold the file, so it is
// looked up before any second copy goes out, and only a link that this very
// upload can have made is taken for it.
#include "BounceTestSupport.h"

namespace kestrelix::test
{
namespace
{
    constexpr juce::int64 minute = 60 * 1000;
} // namespace

// "mix.wav" went out and was archived; a new "mix.wav" is bounced and the
// helper stops during its upload. At the next start the service lists links
// titled "mix": the earlier bounce's (recorded here), maybe another one made
// before this upload began, and maybe this upload's own.
TEST_F (BounceTest, ACutShortUploadTakesOnlyALinkItCanHaveMade)
{
    enum class Which
    {
        Earlier, // the earlier bounce's, recorded for it
        Other,   // made before this upload began, never recorded here
        Own      // made by the cut-short upload
    };
    struct Listed
    {
        Which which;
        juce::int64 createdAfterStartMs;
    };
    struct Case
    {
        const char* what;
        std::vector<Listed> links;
        bool fileChangedSince;
        bool ownLinkTaken; // else the file goes out again
    };
    const Case cases[] = {
        { "the earlier bounce's link listed first", { { Which::Earlier, -5 * minute }, { Which::Own, 3000 } }, false, true },
        { "only the earlier bounce's link", { { Which::Earlier, -5 * minute } }, false, false },
        { "the earlier bounce's link, made just before", { { Which::Earlier, -20000 } }, false, false },
        { "another link made before the upload began", { { Which::Other, -5 * minute } }, false, false },
        { "its own link, the service's clock a minute behind", { { Which::Other, -5 * minute }, { Which::Own, -minute } }, false, true },
        { "the file changed after its upload began", { { Which::Own, 3000 } }, true, false },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ++index;
        startCaseIn ("bounce-cut-" + juce::String (index));

        const auto base = "https://" + service->host() + "/l/";
        const auto earlierLink = base + "earlier" + juce::String (index);
        ASSERT_TRUE (service->script ("POST", "/api/upload", 200,
                                      "{\"url\":\"" + earlierLink + "\",\"token\":\"e" + juce::String (index) + "\"}"));
        writeBytes (bounced().getChildFile ("mix.wav"), 6000, 1);
        rescan();
        tick (5);
        ASSERT_TRUE (uploaded().getChildFile ("mix.wav").existsAsFile());

        // The new bounce of the same name; the helper stops while it goes out.
        ASSERT_TRUE (service->script ("POST", "/api/upload", 200, "{}", 1, true));
        const auto file = writeBytes (bounced().getChildFile ("mix.wav"), 7000, 2);
        BounceFileInfo info;
        ASSERT_TRUE (BounceFiles::look (file, info));
        rescan();
        tickUntilPosted (1);
        watcher.reset();
        client.reset();
        const auto startedAt = stateValue (info.key() + ".startedAt").getLargeIntValue();
        ASSERT_GT (startedAt, 0);
        if (c.fileChangedSince)
        {
            // Written to in place (same file, same key), as a DAW re-rendering it would.
            juce::FileOutputStream out (file);
            out.setPosition (file.getSize());
            out.writeRepeatedByte (1, 100);
        }

        service->control ("reset");
        juce::Array<juce::var> links;
        for (const auto& l : c.links)
        {
            const auto url = l.which == Which::Earlier ? earlierLink
                             : l.which == Which::Other ? base + "other" + juce::String (index)
                                                       : base + "own" + juce::String (index);
            links.add (listedLink ("mix", startedAt + l.createdAfterStartMs, url));
        }
        ASSERT_TRUE (service->script ("GET", "/api/links", 200, linkList (links), 0));

        restartHelper();
        tick (8);
        if (! c.ownLinkTaken && ! c.fileChangedSince)
            tickThroughLookUpsAgain(); // none of the listed links is its own: asked again before sending

        EXPECT_GE (service->requestsTo ("GET", "/api/links").size(), 1);
        EXPECT_EQ (stateValue (info.key() + ".state"), "done");
        EXPECT_TRUE (uploaded().getChildFile ("mix (2).wav").existsAsFile());
        EXPECT_EQ (stateValue (info.key() + ".link"), c.ownLinkTaken ? base + "own" + juce::String (index)
                                                                     : base + "abcd1234");
        EXPECT_EQ (posts(), c.ownLinkTaken ? 0 : 1);
        if (! c.ownLinkTaken)
        {
            const auto sent = service->requestsTo ("POST", "/api/upload");
            if (sent.size() == 1)
            {
                EXPECT_EQ ((int) sent.getReference (0)["parts"][6]["size"], c.fileChangedSince ? 7100 : 7000);
            }
        }
    }
}

// In one run: the whole file went out and no answer came. The next attempt
// asks the service first; a second copy goes out only when the service says
// it has none.
TEST_F (BounceTest, NoAnswerAfterTheWholeFileIsLookedUpBeforeSendingAgain)
{
    enum class Failure
    {
        NeverAnswers,   // the service works on it past the idle limit
        DropsTheSocket, // the connection is torn down instead of an answer
        PanelCancels,   // the panel cancels the save after the body went out
        Answers500      // an answer: the service does not have it
    };
    struct Case
    {
        const char* what;
        Failure failure;
        bool listed;
        bool lookedUp;
    };
    const Case cases[] = {
        { "never answers, the service has it", Failure::NeverAnswers, true, true },
        { "never answers, the service has none", Failure::NeverAnswers, false, true },
        { "connection dropped, the service has it", Failure::DropsTheSocket, true, true },
        { "connection dropped, the service has none", Failure::DropsTheSocket, false, true },
        { "cancelled by the panel, the service has it", Failure::PanelCancels, true, true },
        { "an error answer", Failure::Answers500, false, false },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ++index;
        startCaseIn ("bounce-noanswer-" + juce::String (index));

        switch (c.failure)
        {
            case Failure::NeverAnswers:
            case Failure::PanelCancels:
                ASSERT_TRUE (service->script ("POST", "/api/upload", 200, "{}", 1, true));
                break;
            case Failure::DropsTheSocket:
            {
                auto* drop = new juce::DynamicObject();
                drop->setProperty ("method", "POST");
                drop->setProperty ("path", "/api/upload");
                drop->setProperty ("drop", true);
                drop->setProperty ("times", 1);
                ASSERT_TRUE (service->control ("script", juce::var (drop)));
                break;
            }
            case Failure::Answers500:
                ASSERT_TRUE (service->script ("POST", "/api/upload", 500, "{\"message\":\"busy\"}"));
                break;
        }

        const auto file = writeBytes (bounced().getChildFile ("song.wav"), 6000);
        BounceFileInfo info;
        ASSERT_TRUE (BounceFiles::look (file, info));
        rescan();
        tickUntilPosted();
        if (c.failure == Failure::PanelCancels)
            client->cancelSave();
        ASSERT_TRUE (pumpUntil ([this]
                                { return client->getState() == ClientState::Idle && ! watcher->isBusy(); },
                                10000));
        pumpFor (20);
        ASSERT_EQ (posts(), 1);
        EXPECT_EQ (record (file, "state"), "retry");

        const auto late = "https://" + service->host() + "/l/late" + juce::String (index);
        juce::Array<juce::var> links;
        if (c.listed)
            links.add (listedLink ("song", juce::Time::currentTimeMillis(), late));
        ASSERT_TRUE (service->script ("GET", "/api/links", 200, linkList (links), 0));

        tick (12);
        if (c.lookedUp && ! c.listed)
            tickThroughLookUpsAgain();

        const auto lookUps = service->requestsTo ("GET", "/api/links");
        const auto sent = service->requestsTo ("POST", "/api/upload");
        EXPECT_EQ (lookUps.size() > 0, c.lookedUp);
        EXPECT_EQ (sent.size(), c.listed ? 1 : 2);
        if (c.lookedUp && lookUps.size() > 0 && sent.size() == 2)
        {
            EXPECT_LT ((double) lookUps.getReference (0)["time"], (double) sent.getReference (1)["time"])
                << "a second copy went out before the service was asked";
        }

        EXPECT_EQ (stateValue (info.key() + ".state"), "done");
        EXPECT_TRUE (uploaded().getChildFile ("song.wav").existsAsFile());
        const auto expectedLink = c.listed ? late : "https://" + service->host() + "/l/abcd1234";
        EXPECT_EQ (stateValue (info.key() + ".link"), expectedLink);
        ASSERT_EQ (notices.size(), 1u);
        EXPECT_EQ (notices[0].link, expectedLink);

        tick (30);
        EXPECT_EQ (service->requestsTo ("POST", "/api/upload").size(), sent.size());
    }
}

// Cut short, then the look-ups find no answer: whatever comes next (the sixth
// failure and a later scan, or a restart), the file is not sent blind; once
// the service answers, the next start's look-up archives it with its link.
TEST_F (BounceTest, ALookUpWithoutAnswerIsAskedAgainNeverSentBlind)
{
    enum class Then
    {
        SixFailuresAndAScan,
        ARestart
    };
    struct Case
    {
        const char* what;
        Then then;
    };
    const Case cases[] = {
        { "six failed look-ups, a scan, then a restart", Then::SixFailuresAndAScan },
        { "a failed look-up, then a restart", Then::ARestart },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ++index;
        startCaseIn ("bounce-unanswered-" + juce::String (index));

        ASSERT_TRUE (service->script ("POST", "/api/upload", 200, "{}", 1, true));
        const auto file = writeBytes (bounced().getChildFile ("lost.wav"), 6000);
        BounceFileInfo info;
        ASSERT_TRUE (BounceFiles::look (file, info));
        rescan();
        tickUntilPosted();
        watcher.reset();
        client.reset();
        const auto startedAt = stateValue (info.key() + ".startedAt").getLargeIntValue();

        // The service cannot say yet.
        service->control ("reset");
        ASSERT_TRUE (service->script ("GET", "/api/links", 503, "{}", 0));
        restartHelper();
        tick (4);
        ASSERT_GE (service->requestsTo ("GET", "/api/links").size(), 1);
        EXPECT_EQ (record (file, "state"), "retry");

        if (c.then == Then::SixFailuresAndAScan)
        {
            for (int delay : { 10, 20, 40, 80, 160 })
                tick (delay);
            EXPECT_EQ (service->requestsTo ("GET", "/api/links").size(), 6);
            EXPECT_EQ (record (file, "state"), "stuck");
        }
        EXPECT_EQ (posts(), 0);

        service->control ("reset");
        const auto kept = "https://" + service->host() + "/l/kept" + juce::String (index);
        juce::Array<juce::var> links;
        links.add (listedLink ("lost", startedAt + 1500, kept));
        ASSERT_TRUE (service->script ("GET", "/api/links", 200, linkList (links), 0));
        if (c.then == Then::SixFailuresAndAScan)
        {
            // Given up: a rescan leaves the unchanged file alone, neither
            // asking nor sending; the next start asks again.
            rescan();
            tick (5);
            EXPECT_EQ (posts(), 0) << "a stuck file was sent blind";
            EXPECT_EQ (service->requestsTo ("GET", "/api/links").size(), 0);
            EXPECT_EQ (record (file, "state"), "stuck");
        }
        restartHelper();
        tick (5);

        EXPECT_EQ (posts(), 0) << "a second copy went out";
        EXPECT_GE (service->requestsTo ("GET", "/api/links").size(), 1);
        EXPECT_EQ (stateValue (info.key() + ".state"), "done");
        EXPECT_EQ (stateValue (info.key() + ".link"), kept);
        EXPECT_TRUE (uploaded().getChildFile ("lost.wav").existsAsFile());
    }
}
} // namespace kestrelix::test
