// The panel's upload and link-edit flow against the fake web service, driven
// through the panel's own clicks and ticks: a link edit that failed once and
// then went through, an upload answer without a link token, and a cancel
// tapped around a newly staged file that waits for the client.
#include "helper/HelperPanel.h"

#include "tests/gui/helper/PanelTestSupport.h"
#include "tests/integration/account/FakeWebService.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using kestrelix::ClientState;
using kestrelix::HelperPanel;
using kestrelix::test::FakeWebService;
using kestrelix::test::pumpFor;
using kestrelix::test::pumpUntil;

const juce::String editsDidntStick = "link made - edits didn't stick. fix them in the studio.";

class PanelFlow : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { service = std::make_unique<FakeWebService>(); }
    static void TearDownTestSuite() { service.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE (service != nullptr && service->isRunning()) << "the fake web service did not start";
        ASSERT_TRUE (service->control ("reset"));
        ::unsetenv ("KESTRELIX_UPLOAD_URL");
        ::unsetenv ("KX_HELPER_SNAP_FACE");
        folder = juce::File::createTempFile ("panel-flow");
        folder.createDirectory();
        settings = std::make_unique<kestrelix::SettingsFile> (folder.getChildFile ("cfg"));
        settings->write ([] (auto& v)
                         { v["listenLaterToken"] = "tok-panel-flow"; });
        client = std::make_unique<kestrelix::ListenLaterClient> (*settings);
        window = std::make_unique<kestrelix::test::PanelHost>();
        panel = &window->open (*client);
        // The identity check of the panel's start is answered before any step.
        ASSERT_TRUE (pumpUntil ([this]
                                { return clientIdle(); },
                                10000));
        repaintNow();
    }

    void TearDown() override
    {
        window.reset();
        client.reset();
        settings.reset();
        folder.deleteRecursively();
    }

    bool clientIdle() const { return client->getState() == ClientState::Idle; }

    void repaintNow() { kestrelix::test::paintOnce (*panel); }

    void click (juce::Rectangle<float> where)
    {
        ASSERT_FALSE (where.isEmpty());
        const auto at = where.getCentre();
        const auto e = kestrelix::test::mouseEventOn (*panel, at, at);
        panel->mouseDown (e);
        panel->mouseUp (e);
        repaintNow();
    }

    // Runs the panel's ticks until the client is idle and the panel has seen it.
    bool settle (int ms = 15000)
    {
        const bool idle = pumpUntil ([this]
                                     { return clientIdle() && ! panel->editsSent && ! panel->pendingUpload; },
                                     ms);
        pumpFor (300); // a few ticks more: whatever the panel does next, it does now
        repaintNow();
        return idle && clientIdle();
    }

    int uploadsReceived() { return service->requestsTo ("POST", "/api/upload").size(); }

    static int requestsWith (const juce::String& method)
    {
        int count = 0;
        const auto log = service->controlGet ("log");
        if (auto* entries = log.getArray())
            for (const auto& e : *entries)
                count += e["method"].toString() == method ? 1 : 0;
        return count;
    }

    static inline std::unique_ptr<FakeWebService> service;
    juce::File folder;
    std::unique_ptr<kestrelix::SettingsFile> settings;
    std::unique_ptr<kestrelix::ListenLaterClient> client;
    std::unique_ptr<kestrelix::test::PanelHost> window;
    HelperPanel* panel = nullptr;
};

TEST_F (PanelFlow, EditThatFailedOnceGoesThroughOnTheNextTap)
{
    panel->stageNow (kestrelix::test::writeTestWav (folder.getChildFile ("night mix.wav")));
    ASSERT_TRUE (pumpUntil ([this]
                            { return panel->canGo(); },
                            15000));
    repaintNow();
    juce::SystemClipboard::copyTextToClipboard ("nothing copied yet");

    // The first edit is refused by the service.
    ASSERT_TRUE (service->script ("PATCH", "/api/links/abcd1234", 500, "{}"));
    click (panel->getLinkRect);
    EXPECT_TRUE (panel->editsSent);
    ASSERT_TRUE (settle());
    EXPECT_FALSE (panel->ready);
    EXPECT_EQ (client->getStatusMessage(), editsDidntStick);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "nothing copied yet");

    // The retry is accepted: the ready screen, the link copied, "send another".
    ASSERT_TRUE (panel->canGo());
    click (panel->getLinkRect);
    ASSERT_TRUE (settle());
    EXPECT_EQ (service->requestsTo ("PATCH", "/api/links/abcd1234").size(), 2);
    EXPECT_TRUE (panel->ready);
    EXPECT_EQ (client->getStatusMessage(), "");
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), client->getLastLink());
    EXPECT_TRUE (client->getLastLink().isNotEmpty());

    // "send another" frees the bounce watcher again.
    click (panel->sendAnotherRect);
    EXPECT_FALSE (panel->holdsStagedOrReady());
}

TEST_F (PanelFlow, AnswerWithoutLinkTokenKeepsStagingWithTheMessage)
{
    // A link, but nothing to edit it by: pin, expiry and downloads cannot be set.
    auto* answer = new juce::DynamicObject();
    answer->setProperty ("url", "https://" + service->host() + "/l/tokenless");
    ASSERT_TRUE (service->script ("POST", "/api/upload", 200, juce::JSON::toString (juce::var (answer))));
    const auto wav = kestrelix::test::writeTestWav (folder.getChildFile ("no token.wav"));
    panel->stageNow (wav);
    ASSERT_TRUE (pumpUntil ([this]
                            { return panel->canGo(); },
                            15000));
    ASSERT_EQ (client->getLinkToken(), "");
    repaintNow();
    juce::SystemClipboard::copyTextToClipboard ("nothing copied yet");

    panel->pinEditor->setText ("4321");
    panel->allowDownload = true;
    click (panel->getLinkRect);
    ASSERT_TRUE (settle());
    EXPECT_FALSE (panel->ready);
    EXPECT_EQ (panel->stagedFile, wav);
    EXPECT_TRUE (panel->holdsStagedOrReady());
    EXPECT_EQ (client->getStatusMessage(), editsDidntStick);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "nothing copied yet");
    EXPECT_TRUE (panel->sendAnotherRect.isEmpty());
    EXPECT_EQ (requestsWith ("PATCH"), 0);
}

TEST_F (PanelFlow, CancelAroundANewlyStagedFileThatWaits)
{
    struct Case
    {
        const char* name;
        bool cancelBeforeStaging;
        int uploads;       // POSTs the service received in all
        bool secondStaged; // the second file is still staged afterwards
        bool secondLinked; // and got its link
    };
    const Case cases[] = {
        // The tap cancels the second file's upload before it ever starts.
        { "stage, then cancel while it waits", false, 1, false, false },
        // The file staged after the tap is a new choice: it is uploaded.
        { "cancel, then stage before the client is idle", true, 2, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->control ("reset"));
        client->clearResult();
        panel->resetAll();

        // The first upload reaches the service, which never answers it.
        ASSERT_TRUE (service->script ("POST", "/api/upload", 200, "{}", 1, true));
        panel->stageNow (kestrelix::test::writeTestWav (folder.getChildFile ("first.wav")));
        ASSERT_TRUE (pumpUntil ([this]
                                { return uploadsReceived() == 1; },
                                15000));
        ASSERT_EQ (client->getState(), ClientState::Saving);
        repaintNow();

        const auto second = kestrelix::test::writeTestWav (folder.getChildFile ("second.wav"));
        if (c.cancelBeforeStaging)
        {
            click (panel->statusRect);
            panel->stageNow (second);
        }
        else
        {
            panel->stageNow (second);
            repaintNow();
            click (panel->statusRect);
        }
        // The client is still busy ending the first upload: nothing has run yet.
        EXPECT_EQ (client->getState(), ClientState::Saving);

        ASSERT_TRUE (settle());
        if (c.secondLinked)
            pumpUntil ([this]
                       { return client->getLastLink().isNotEmpty(); },
                       15000);
        else
            pumpFor (700); // room for a wrongly started upload to arrive
        ASSERT_TRUE (settle());

        EXPECT_EQ (uploadsReceived(), c.uploads);
        EXPECT_EQ (panel->stagedFile == second, c.secondStaged);
        EXPECT_EQ (client->getLastLink().isNotEmpty(), c.secondLinked);
        EXPECT_FALSE (panel->pendingUpload);
        EXPECT_FALSE (panel->cancelRequested);
    }
}
} // namespace
