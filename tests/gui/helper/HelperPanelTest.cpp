// The helper panel on a private display: which screen and
// height each state gets, what a drop does, the header's drag versus click,
// the introduction swallowing clicks, the cancel tap, the audition's threads
// and the automation's poll.
#include "helper/HelperPanel.h"
#include "helper/AuditionEngine.h"

#include "tests/gui/helper/PanelTestSupport.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>

using kestrelix::HelperPanel;
using kestrelix::test::pumpFor;
using kestrelix::test::pumpUntil;

namespace
{
// A listening socket that never answers: an upload to it stays busy.
struct SilentServer
{
    SilentServer() { socket.createListener (0, "127.0.0.1"); }
    juce::StreamingSocket socket;
};

class PanelRig : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Nothing leaves loopback: identity checks and uploads go to a closed or silent port.
        ::setenv ("KESTRELIX_SERVICE_HOST", "127.0.0.1:9", 1);
        ::setenv ("KESTRELIX_UPLOAD_URL", ("http://127.0.0.1:" + juce::String (server.socket.getBoundPort()) + "/api/upload").toRawUTF8(), 1);
        ::unsetenv ("KX_HELPER_SNAP_FACE");
        folder = juce::File::createTempFile ("panel");
        folder.createDirectory();
        settings = std::make_unique<kestrelix::SettingsFile> (folder.getChildFile ("cfg"));
        client = std::make_unique<kestrelix::ListenLaterClient> (*settings);
        // The panel's top-level parent stands in for the window: it is what the
        // header drags and the tick resizes. (A bare Xvfb without a window
        // manager lacks the atoms JUCE names a desktop window's type with.)
        window = std::make_unique<kestrelix::test::PanelHost>();
        panel = &window->open (*client);
        repaintNow();
    }

    void TearDown() override
    {
        window.reset();
        client.reset();
        settings.reset();
        folder.deleteRecursively();
    }

    void signIn (bool on)
    {
        settings->write ([on] (auto& v)
                         {
            if (on)
                v["listenLaterToken"] = "tok-panel-test";
            else
                v.erase ("listenLaterToken"); });
    }

    void repaintNow() { kestrelix::test::paintOnce (*panel); }

    juce::MouseEvent event (juce::Point<float> at, juce::Point<float> downAt)
    {
        return kestrelix::test::mouseEventOn (*panel, at, downAt);
    }

    void click (juce::Point<float> at)
    {
        panel->mouseDown (event (at, at));
        panel->mouseUp (event (at, at));
        repaintNow();
    }

    SilentServer server;
    juce::File folder;
    std::unique_ptr<kestrelix::SettingsFile> settings;
    std::unique_ptr<kestrelix::ListenLaterClient> client;
    std::unique_ptr<kestrelix::test::PanelHost> window;
    HelperPanel* panel = nullptr;
};

TEST_F (PanelRig, EachStateGetsItsScreenHeight)
{
    const auto wav = kestrelix::test::writeTestWav (folder.getChildFile ("a.wav"), 44100, 16, 0.2);
    struct Case
    {
        const char* name;
        int introBeat;
        bool settingsOpen, signedIn, staged, face;
        int height;
    };
    const Case cases[] = {
        { "intro page 1", 1, false, false, false, false, 456 },
        { "intro page 2 over a staged file", 2, false, true, true, false, 388 },
        { "signed out", 0, false, false, false, false, 656 },
        { "signed in, idle", 0, false, true, false, false, 352 },
        { "staged", 0, false, true, true, false, 656 },
        { "debug face", 0, false, false, false, true, 656 },
        { "settings from idle: room for every toggle", 0, true, true, false, false, 484 },
        { "settings while signed out", 0, true, false, false, false, 484 },
        { "settings over a staged file", 0, true, true, true, false, 656 },
    };
    for (const auto& c : cases)
    {
        signIn (c.signedIn);
        panel->introBeat = c.introBeat;
        panel->settingsOpen = c.settingsOpen;
        panel->snapFace = c.face;
        panel->stagedFile = c.staged ? wav : juce::File();
        EXPECT_EQ (panel->desiredH(), c.height) << c.name;
        // The panel's tick sizes the window.
        pumpUntil ([&]
                   { return window->getHeight() == c.height; },
                   2000);
        EXPECT_EQ (window->getHeight(), c.height) << c.name;
    }
}

TEST_F (PanelRig, SettingsToggleLastRowIsInsideTheWindow)
{
    signIn (true);
    panel->folderPath = folder.getFullPathName();
    panel->sentCount = 2;
    panel->settingsOpen = true;
    pumpUntil ([&]
               { return window->getHeight() == panel->desiredH(); },
               2000);
    repaintNow();
    EXPECT_LT (panel->copyLinkToggleRect.getBottom(), (float) panel->getHeight() - 18.0f);
    const bool before = panel->settingsCopyLink;
    click (panel->copyLinkToggleRect.getCentre());
    EXPECT_NE (panel->settingsCopyLink, before);
}

TEST_F (PanelRig, DropTable)
{
    const auto first = kestrelix::test::writeTestWav (folder.getChildFile ("first.wav"), 44100, 16, 0.2);
    const auto text = folder.getChildFile ("notes.txt");
    text.replaceWithText ("hello");

    // Two files at once are not even offered.
    EXPECT_FALSE (panel->isInterestedInFileDrag ({ first.getFullPathName(), first.getFullPathName() }));
    EXPECT_TRUE (panel->isInterestedInFileDrag ({ first.getFullPathName() }));

    // Signed out: staged and waiting for sign-in.
    panel->filesDropped ({ first.getFullPathName() }, 10, 10);
    EXPECT_EQ (panel->stagedFile, first);
    EXPECT_TRUE (panel->pendingUpload);
    EXPECT_EQ (panel->titleEditor->getText(), "first");

    // A text file is refused with the message; the staging stays.
    panel->filesDropped ({ text.getFullPathName() }, 10, 10);
    EXPECT_EQ (panel->statusLine, "tessane takes wav, aiff, flac or mp3.");
    EXPECT_EQ (panel->stagedFile, first);

    // Over the account's limit: the message, and the old staging stays.
    const auto big = folder.getChildFile ("big.wav");
    {
        juce::FileOutputStream out (big);
        ASSERT_TRUE (out.openedOk());
    }
    ASSERT_EQ (::truncate (big.getFullPathName().toRawUTF8(), client->getMaxFileBytes() + 1), 0);
    panel->filesDropped ({ big.getFullPathName() }, 10, 10);
    EXPECT_EQ (panel->statusLine, "that file is over 500 mb.");
    EXPECT_EQ (panel->stagedFile, first);

    // A FIFO or an empty file named like a bounce is never staged: the reader
    // and the upload would block on it or send nothing.
    const auto fifo = folder.getChildFile ("x.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto empty = folder.getChildFile ("empty.wav");
    empty.create();
    for (const auto& bad : { fifo, empty })
    {
        panel->statusLine = {};
        panel->stageNow (bad);
        EXPECT_EQ (panel->stagedFile, first) << bad.getFileName();
        EXPECT_TRUE (panel->statusLine.isNotEmpty()) << bad.getFileName();
    }

    // A lossy file (its question is answered in the desktop test) stages with its kind.
    const auto mp3 = folder.getChildFile ("demo.mp3");
    mp3.replaceWithText ("not really audio but has bytes");
    panel->stageNow (mp3);
    EXPECT_EQ (panel->stagedFile, mp3);
    EXPECT_EQ (panel->kindLabel, "mp3");
    EXPECT_EQ (panel->statusLine, "");

    // Sign-in completes: the waiting upload starts at the next tick.
    EXPECT_TRUE (panel->pendingUpload);
    signIn (true);
    pumpUntil ([&]
               { return ! panel->pendingUpload; },
               2000);
    EXPECT_FALSE (panel->pendingUpload);
    EXPECT_EQ (client->getState(), kestrelix::ClientState::Saving);
    client->cancelSave();
    pumpUntil ([&]
               { return client->getState() == kestrelix::ClientState::Idle; },
               5000);
}

TEST_F (PanelRig, HeaderDragOfTwoPixelsIsAClickAndFourMovesTheWindow)
{
    signIn (true);
    pumpUntil ([&]
               { return window->getHeight() == 352; },
               2000);
    repaintNow();
    const auto chip = panel->chipRect;
    ASSERT_FALSE (chip.isEmpty());
    int moved = 0;
    panel->onMoved = [&]
    { ++moved; };

    struct Case
    {
        float distance;
        bool isClick;
    };
    for (const auto c : { Case { 2.0f, true }, Case { 4.0f, false } })
    {
        panel->accountPopOpen = false;
        moved = 0;
        const juce::Point<float> down (chip.getX() - c.distance / 2.0f - 0.5f, chip.getCentreY());
        const juce::Point<float> up (down.x + c.distance, down.y);
        const auto start = window->getPosition();
        panel->mouseDown (event (down, down));
        EXPECT_TRUE (panel->draggingWindow) << c.distance;
        panel->mouseDrag (event (up, down));
        EXPECT_EQ (window->getX() - start.x, (int) c.distance) << c.distance;
        panel->mouseUp (event (up, down));
        EXPECT_EQ (panel->accountPopOpen, c.isClick) << c.distance;
        EXPECT_EQ (moved, c.isClick ? 0 : 1) << c.distance;
        repaintNow();
    }

    // The header's buttons never start a drag.
    panel->accountPopOpen = false;
    for (const auto& r : { panel->closeRect, panel->chipRect, panel->backLinkRect })
    {
        panel->mouseDown (event (r.getCentre(), r.getCentre()));
        EXPECT_FALSE (panel->draggingWindow);
        panel->draggingWindow = false;
    }
}

TEST_F (PanelRig, IntroSwallowsClicksButItsOwn)
{
    signIn (true);
    panel->introBeat = 1;
    int seen = 0, done = 0, setUp = 0;
    panel->onIntroSeen = [&]
    { ++seen; };
    panel->onIntroDone = [&]
    { ++done; };
    panel->onSetUpFolder = [&]
    { ++setUp; };
    repaintNow();

    // The drop zone of page 1 opens no picker; the account chip opens nothing.
    click (panel->dropRect.getCentre());
    EXPECT_EQ (panel->fileChooser, nullptr);
    ASSERT_FALSE (panel->chipRect.isEmpty());
    click (panel->chipRect.getCentre());
    EXPECT_FALSE (panel->accountPopOpen);
    EXPECT_EQ (panel->introBeat, 1);

    click (panel->introNextRect.getCentre());
    EXPECT_EQ (panel->introBeat, 2);
    EXPECT_EQ (seen, 1);

    click (panel->introSetUpRect.getCentre());
    EXPECT_EQ (panel->introBeat, 0);
    EXPECT_EQ (seen, 2);
    EXPECT_EQ (done, 1);
    EXPECT_EQ (setUp, 1);
}

TEST_F (PanelRig, CancelOnlyWhenReleasedOnTheStatusLine)
{
    signIn (true);
    const auto wav = kestrelix::test::writeTestWav (folder.getChildFile ("up.wav"), 44100, 16, 0.2);
    panel->stageNow (wav);
    ASSERT_EQ (client->getState(), kestrelix::ClientState::Saving);
    repaintNow();

    // A hover flag left over from before the window was hidden does not cancel.
    panel->statusHover = true;
    click (panel->playRect.getCentre() + juce::Point<float> (0.0f, 40.0f));
    EXPECT_FALSE (panel->cancelRequested);
    EXPECT_EQ (client->getState(), kestrelix::ClientState::Saving);

    panel->statusHover = false;
    click (panel->statusRect.getCentre());
    EXPECT_TRUE (panel->cancelRequested);
    pumpUntil ([&]
               { return panel->stagedFile == juce::File(); },
               5000);
    EXPECT_EQ (panel->stagedFile, juce::File());
}

TEST_F (PanelRig, LinkNotReadyKeepsGetYourLinkInert)
{
    panel->snapFace = false;
    signIn (true);
    const auto wav = kestrelix::test::writeTestWav (folder.getChildFile ("up.wav"), 44100, 16, 0.2);
    panel->stageNow (wav);
    repaintNow();
    EXPECT_FALSE (panel->canGo());
    click (panel->getLinkRect.getCentre());
    EXPECT_FALSE (panel->editsSent);
    client->cancelSave();
    pumpUntil ([&]
               { return client->getState() == kestrelix::ClientState::Idle; },
               5000);
}

TEST_F (PanelRig, DownloadConfirmationTable)
{
    panel->snapFace = true;
    repaintNow();
    struct Case
    {
        const char* where;
        bool stillOpen, allowAfter;
    };
    for (const auto& c : { Case { "confirm", false, true }, Case { "box", true, false }, Case { "cancel", false, false },
                           Case { "outside", false, false } })
    {
        panel->allowDownload = false;
        click (panel->downloadToggleRect.getCentre());
        ASSERT_TRUE (panel->dlConfirmOpen) << c.where;
        const juce::String where (c.where);
        const auto at = where == "confirm"  ? panel->dlConfirmRect.getCentre()
                        : where == "cancel" ? panel->dlCancelRect.getCentre()
                        : where == "box"    ? panel->dlBoxRect.getTopLeft() + juce::Point<float> (10.0f, 10.0f)
                                            : juce::Point<float> (30.0f, 30.0f);
        click (at);
        EXPECT_EQ (panel->dlConfirmOpen, c.stillOpen) << c.where;
        EXPECT_EQ (panel->allowDownload, c.allowAfter) << c.where;
        panel->dlConfirmOpen = false;
        repaintNow();
    }
}

TEST (HelperPanelText, TimesAndFormatLine)
{
    struct Case
    {
        double seconds;
        const char* text;
    };
    for (const auto& c : { Case { 0, "0:00" }, Case { 59.99, "0:59" }, Case { 65.9, "1:05" }, Case { 3600, "60:00" },
                           Case { -3, "0:00" }, Case { std::numeric_limits<double>::quiet_NaN(), "0:00" },
                           Case { std::numeric_limits<double>::infinity(), "0:00" },
                           Case { -std::numeric_limits<double>::infinity(), "0:00" } })
        EXPECT_EQ (HelperPanel::fmtTime (c.seconds), c.text) << c.seconds;

    for (const char* path : { "a.wav", "b.AIF", "c.aiff", "d.flac", "e.mp3", "f.m4a", "g.AAC" })
        EXPECT_TRUE (HelperPanel::isAccepted (path)) << path;
    for (const char* path : { "a.txt", "b.ogg", "wav", "c.wav.part" })
        EXPECT_FALSE (HelperPanel::isAccepted (path)) << path;

    EXPECT_EQ (HelperPanel::PaintTimer::slowLine (20.0, {}), "");
    EXPECT_EQ (HelperPanel::PaintTimer::slowLine (20.1, { 1.0, 2.0, 3.0, 4.04 }),
               "slow paint 20.1ms  [shadow 1.0 | panel 2.0 | header 3.0 | body 4.0]");
}

TEST_F (PanelRig, FormatLineFollowsTheReader)
{
    struct Case
    {
        double rate;
        int bits;
        const char* line;
    };
    for (const auto& c : { Case { 44100, 16, "lossless - 44.1 / 16" }, Case { 48000, 24, "lossless - 48 / 24" } })
    {
        const auto wav = kestrelix::test::writeTestWav (folder.getChildFile ("f" + juce::String (c.bits) + ".wav"), c.rate, c.bits, 0.3);
        panel->stageNow (wav);
        EXPECT_EQ (panel->specLine(), "lossless");
        pumpUntil ([&]
                   { return panel->readerSource != nullptr; },
                   5000);
        EXPECT_EQ (panel->specLine(), c.line);
    }
}

TEST_F (PanelRig, LateReaderOfAnEarlierFileIsDropped)
{
    const auto a = kestrelix::test::writeTestWav (folder.getChildFile ("a.wav"), 44100, 16, 0.3);
    const auto b = kestrelix::test::writeTestWav (folder.getChildFile ("b.wav"), 48000, 16, 0.3);
    panel->stageNow (a);
    panel->stageNow (b); // before a's reader job reached the message thread
    pumpUntil ([&]
               { return panel->readerSource != nullptr; },
               5000);
    pumpFor (200);
    EXPECT_EQ (panel->sampleRate, 48000.0);

    // Seeking: half way along the well is half the file.
    panel->snapFace = true; // the staging screen without an upload
    repaintNow();
    ASSERT_TRUE (panel->seekTo (panel->waveRect.getCentreX()));
    EXPECT_NEAR (panel->audio->transport.getCurrentPosition(), 0.15, 0.01);
}

// Both readers of the same file arrive after the second staging: only the
// last load is wired, and the transport never plays from a freed source
// (run under ASan this is where a replaced source would be caught).
TEST_F (PanelRig, SameFileStagedTwiceBeforeItsReaderArrives)
{
    const auto wav = kestrelix::test::writeTestWav (folder.getChildFile ("same.wav"), 44100, 16, 0.3);
    panel->stageNow (wav);
    panel->stageNow (wav);
    pumpUntil ([&]
               { return panel->readerSource != nullptr; },
               5000);
    pumpFor (300); // the other reader's job has run by now as well
    ASSERT_NE (panel->readerSource, nullptr);
    EXPECT_EQ (panel->sampleRate, 44100.0);

    auto& transport = panel->audio->transport;
    EXPECT_NEAR (transport.getLengthInSeconds(), 0.3, 0.01);
    transport.prepareToPlay (256, 44100.0);
    transport.start();
    juce::AudioBuffer<float> out (2, 256);
    juce::AudioSourceChannelInfo block (out);
    transport.getNextAudioBlock (block);
    EXPECT_GT (out.getMagnitude (0, 256), 0.0f);
    transport.stop();
    transport.releaseResources();

    // Staged once more, then hidden before the reader came: the late reader is
    // not wired to a panel that forgot its audition.
    panel->stageNow (wav);
    panel->stopAudition();
    pumpFor (300);
    EXPECT_EQ (panel->readerSource, nullptr);
}

TEST_F (PanelRig, PlayWithoutAnOutputSaysSoAndIgnoresASecondTap)
{
    const auto wav = kestrelix::test::writeTestWav (folder.getChildFile ("p.wav"), 44100, 16, 0.3);
    panel->stageNow (wav);
    pumpUntil ([&]
               { return panel->readerSource != nullptr; },
               5000);
    panel->togglePlay();
    EXPECT_TRUE (panel->deviceOpening);
    panel->togglePlay(); // ignored while opening
    pumpUntil ([&]
               { return ! panel->deviceOpening; },
               10000);
    if (juce::File ("/proc/asound/cards").existsAsFile()
        && ! juce::File ("/proc/asound/cards").loadFileAsString().contains ("no soundcards"))
        EXPECT_TRUE (panel->deviceOpen || panel->statusLine == "couldn't open the output device.");
    else
    {
        EXPECT_FALSE (panel->deviceOpen);
        EXPECT_EQ (panel->statusLine, "couldn't open the output device.");
    }
}

TEST_F (PanelRig, QuitDuringAReaderOrDeviceJobWaitsForIt)
{
    const auto wav = kestrelix::test::writeTestWav (folder.getChildFile ("q.wav"), 44100, 16, 0.3);
    std::weak_ptr<kestrelix::AuditionEngine> engine = panel->audio;
    std::atomic<bool> finished { false };
    panel->audio->launch ([&finished] (kestrelix::AuditionEngine& e)
                          {
        juce::Thread::sleep (300); // a long job: the quit must wait for it
        auto reader = e.createReader (juce::File()); // still using the engine late in the job
        finished = true; });
    panel->stageNow (wav);
    window.reset(); // the panel goes while both jobs run
    EXPECT_TRUE (finished.load());
    EXPECT_TRUE (engine.expired());
    pumpFor (100); // the reader's job finds no panel
}

// A job stalled on a mount or a device open does not hold the quit: the
// panel goes, the job keeps the engine it works with and ends on it safely.
TEST_F (PanelRig, QuitLeavesAStalledJobItsEngine)
{
    struct Stall
    {
        juce::WaitableEvent release;
        std::atomic<bool> finished { false };
    };
    auto stall = std::make_shared<Stall>();
    std::weak_ptr<kestrelix::AuditionEngine> engine = panel->audio;
    panel->audio->launch ([stall] (kestrelix::AuditionEngine& e)
                          {
        // Gives up by itself after a while, so a quit that waits for it ends too.
        stall->release.wait (20000);
        auto reader = e.createReader (juce::File());
        stall->finished = true; });

    window.reset();
    EXPECT_FALSE (stall->finished.load()); // the quit did not wait for the stalled job
    EXPECT_FALSE (engine.expired());

    stall->release.signal();
    pumpUntil ([&]
               { return engine.expired(); },
               10000);
    EXPECT_TRUE (stall->finished.load());
    EXPECT_TRUE (engine.expired());
}

TEST_F (PanelRig, PollRunsAfterItsFirstTickAndNeverForAGonePanel)
{
    int ran = 0;
    panel->pollThen ([]
                     { return true; },
                     5, [&]
                     { ++ran; });
    pumpFor (100);
    EXPECT_EQ (ran, 0); // a poll waits for its first 150 ms tick
    pumpUntil ([&]
               { return ran == 1; },
               3000);
    EXPECT_EQ (ran, 1);

    panel->pollThen ([]
                     { return false; },
                     1, [&]
                     { ++ran; });
    pumpFor (600);
    EXPECT_EQ (ran, 1); // deadline not reached
    pumpUntil ([&]
               { return ran == 2; },
               3000);
    EXPECT_EQ (ran, 2);

    panel->pollThen ([]
                     { return true; },
                     5, [&]
                     { ++ran; });
    window.reset();
    pumpFor (400);
    EXPECT_EQ (ran, 2);
}
} // namespace
