// Failed bounce uploads: the retry schedule on the watcher's own clock, giving
// up, sign-outs, the size limit, and the panel sharing the client.
#include "BounceTestSupport.h"

namespace kestrelix::test
{
namespace
{
    const char* const failure = "{\"message\":\"busy\"}";
}

// Five failures, retries 10, 20, 40, 80 and 160 s after them, then success.
TEST_F (BounceTest, RetriesBackOffThenSucceed)
{
    ASSERT_TRUE (service->script ("POST", "/api/upload", 500, failure, 5));
    const auto file = bounceSongAndFirstAttempt();
    ASSERT_EQ (posts(), 1);
    EXPECT_EQ (record (file, "state"), "retry");

    const int delays[] = { 10, 20, 40, 80, 160 };
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        SCOPED_TRACE (attempt);
        EXPECT_EQ (BounceWatcher::retryDelayMs (attempt + 1), delays[attempt] * 1000);
        EXPECT_EQ (client->getStatusMessage(), "") << "the watcher shows no message of its own";
        tick (delays[attempt] - 1);
        EXPECT_EQ (posts(), attempt + 1);
        tick();
        EXPECT_EQ (posts(), attempt + 2);
    }
    EXPECT_TRUE (uploaded().getChildFile ("song.wav").existsAsFile());
    EXPECT_EQ (notices.size(), 1u);
    EXPECT_TRUE (watcher->getQueue().empty());
}

TEST_F (BounceTest, SixFailuresAreStuckUntilTheNextStart)
{
    ASSERT_TRUE (service->script ("POST", "/api/upload", 500, failure, 0));
    const auto file = bounceSongAndFirstAttempt();
    for (int delay : { 10, 20, 40, 80, 160 })
        tick (delay);
    EXPECT_EQ (posts(), 6);
    EXPECT_EQ (record (file, "state"), "stuck");
    EXPECT_TRUE (watcher->getQueue().empty());
    tick (600);
    EXPECT_EQ (posts(), 6);
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (notices.empty());

    // A rescan of the unchanged file leaves it given up.
    rescan();
    tick (10);
    EXPECT_EQ (posts(), 6);

    // The next start gives it six new attempts.
    service->control ("reset");
    makeWatcher();
    watcher->setFolder (root);
    tick (4);
    EXPECT_EQ (posts(), 1);
    EXPECT_TRUE (uploaded().getChildFile ("song.wav").existsAsFile());
}

// A 401 removes the token; nothing more is sent until a sign-in.
TEST_F (BounceTest, AnExpiredSignInStopsTheQueue)
{
    ASSERT_TRUE (service->script ("POST", "/api/upload", 401, "{}"));
    const auto file = bounceSongAndFirstAttempt();
    ASSERT_EQ (posts(), 1);
    EXPECT_EQ (tokenInFile(), "");
    tick (400);
    EXPECT_EQ (posts(), 1);
    EXPECT_TRUE (file.existsAsFile());

    // Signed in again: it goes out at its next turn.
    client->writeSettings ([] (SettingsFile::Values& v)
                           { v["listenLaterToken"] = "tok-new"; });
    tick (10);
    EXPECT_EQ (posts(), 2);
    EXPECT_TRUE (uploaded().getChildFile ("song.wav").existsAsFile());
}

TEST_F (BounceTest, AFileOverTheLimitIsNeverSent)
{
    ASSERT_TRUE (service->script ("GET", "/api/ping", 200, "{\"caps\":{\"maxFileBytes\":5000}}"));
    client->refreshIdentity();
    ASSERT_TRUE (pumpUntil ([this]
                            { return client->getMaxFileBytes() == 5000; },
                            5000));

    watcher->setFolder (root);
    const auto big = writeBytes (bounced().getChildFile ("big.wav"), 5001);
    const auto fits = writeBytes (bounced().getChildFile ("fits.wav"), 5000);
    rescan();
    tick (8);
    EXPECT_EQ (record (big, "state"), "toobig");
    EXPECT_EQ (record (big, "name"), "big.wav");
    ASSERT_EQ (posts(), 1);
    EXPECT_EQ (service->requestsTo ("POST", "/api/upload").getReference (0)["parts"][6]["filename"].toString(), "fits.wav");
    EXPECT_TRUE (big.existsAsFile());
    EXPECT_EQ (notices.size(), 1u);
}

// Settled files wait while the panel holds the client.
TEST_F (BounceTest, NothingStartsWhileThePanelSaysNo)
{
    bool panelBusy = true;
    watcher->canUpload = [&panelBusy]
    { return ! panelBusy; };
    watcher->setFolder (root);
    writeBytes (bounced().getChildFile ("song.wav"), 6000);
    rescan();
    tick (10);
    EXPECT_EQ (posts(), 0);
    panelBusy = false;
    tick();
    EXPECT_EQ (posts(), 1);
}

// The panel cancels the watcher's upload and makes its own link before the
// watcher's next tick: the watcher counts one failed attempt, the file stays,
// and the panel keeps its link.
TEST_F (BounceTest, ThePanelsLinkIsNeverTakenForABounce)
{
    ASSERT_TRUE (service->script ("POST", "/api/upload", 200, "{}", 1, true));
    ASSERT_TRUE (service->script ("POST", "/api/upload", 200,
                                  "{\"url\":\"https://" + service->host() + "/l/panel\",\"token\":\"panel\"}"));
    watcher->setFolder (root);
    const auto file = writeBytes (bounced().getChildFile ("song.wav"), 6000);
    rescan();
    for (int i = 0; i < 4; ++i)
    {
        clockMs += 1000;
        watcher->tick();
    }
    ASSERT_EQ (client->getState(), ClientState::Saving);
    ASSERT_TRUE (pumpUntil ([this]
                            { return posts() == 1; },
                            5000));

    // The panel stages its own file: the save is cancelled, the panel uploads.
    client->cancelSave();
    ASSERT_TRUE (pumpUntil ([this]
                            { return client->getState() == ClientState::Idle; },
                            5000));
    const auto staged = writeBytes (root.getChildFile ("staged.wav"), 100);
    ASSERT_TRUE (client->uploadFile (staged, "", 7, "", "", false, false));
    ASSERT_TRUE (pumpUntil ([this]
                            { return client->getState() == ClientState::Idle; },
                            5000));
    pumpFor (50);

    tick();
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (notices.empty());
    EXPECT_EQ (record (file, "state"), "retry");
    ASSERT_EQ (watcher->getQueue().size(), 1u);
    EXPECT_EQ (watcher->getQueue().begin()->second.attempts, 1);
    EXPECT_EQ (client->getLastLink(), "https://" + service->host() + "/l/panel");
    EXPECT_EQ (client->getLinkToken(), "panel");
}
} // namespace kestrelix::test
