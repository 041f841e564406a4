// A take recorded, kept and uploaded through the editor against the fake web
// service: the new listen link is copied and opened once per processor, not
// once per window.
#include "EditorFixture.h"

#include "tests/integration/account/FakeWebService.h"
#include "tests/support/TransportPlayHead.h"

namespace kestrelix::test
{
namespace
{
    // Runs the fixture against one FakeWebService that the whole suite shares: it is started once
    // per suite, and each test's SetUp resets it and points both hosts at it, replacing the closed
    // port set by the base SetUp.
    class SenderEditorLink : public EditorFixture
    {
    public:
        static void SetUpTestSuite() { service = std::make_unique<FakeWebService>(); }
        static void TearDownTestSuite() { service.reset(); }

    protected:
        void SetUp() override
        {
            EditorFixture::SetUp();
            // A failed assert in SetUp skips the test body, so no test runs without a live
            // service.
            ASSERT_TRUE (service != nullptr && service->isRunning());
            // Every test starts from the service's reset state, so the single upload counted later
            // is this test's own.
            ASSERT_TRUE (service->control ("reset"));
            ::setenv ("KESTRELIX_SERVICE_HOST", service->host().toRawUTF8(), 1);
            ::setenv ("KESTRELIX_SIGNIN_HOST", service->host().toRawUTF8(), 1);
            ::setenv ("FAKE_SERVICE_URL", ("https://" + service->host()).toRawUTF8(), 1);
        }

        void TearDown() override
        {
            // The processor's pointer to head is cleared before the base TearDown destroys the
            // processor.
            if (processor != nullptr)
                processor->setPlayHead (nullptr);
            EditorFixture::TearDown();
        }

        // Each block is 480 samples, which is 10 ms at the prepared 48000 Hz, so 100 blocks make
        // one second. Channel 2's sine runs at twice channel 1's rate, with amplitude 0.3, and the
        // sample index runs on from block to block.
        void play (int blocks, bool playing)
        {
            head.playing = playing;
            juce::AudioBuffer<float> block (2, 480);
            juce::MidiBuffer midi;
            for (int b = 0; b < blocks; ++b)
            {
                for (int i = 0; i < 480; ++i)
                    for (int c = 0; c < 2; ++c)
                        block.setSample (c, i, 0.3f * std::sin (0.01f * float (b * 480 + i) * float (c + 1)));
                processor->processBlock (block, midi);
            }
        }

        static inline std::unique_ptr<FakeWebService> service;
        TransportPlayHead head;
    };

    TEST_F (SenderEditorLink, ANewListenLinkIsCopiedAndOpenedOncePerProcessor)
    {
        open();
        processor->setPlayHead (&head);
        clickIn (access->record());
        ASSERT_EQ (processor->getTakeRecorder().getState(), TakeRecorder::State::Armed);
        // Stopped, then playing, then stopped: the armed recorder starts on the first playing
        // block and the stopped block after it ends the take.
        play (1, false);
        play (100, true); // one second
        play (1, false);
        // The state is asserted after a tick, so the check sees the take as the editor left it.
        tick();
        ASSERT_EQ (processor->getTakeRecorder().getState(), TakeRecorder::State::Finished);

        clickIn (access->keep());
        auto& client = processor->getListenLaterClient();
        // The upload finishes away from this call; the client returning to Idle within 20 s marks
        // it done.
        ASSERT_TRUE (pumpUntil ([&]
                                { return client.getState() == ClientState::Idle; },
                                20000));
        const auto link = client.getLastLink();
        ASSERT_TRUE (link.endsWith ("/l/abcd1234")) << client.getStatusMessage();
        EXPECT_EQ (service->requestsTo ("POST", "/api/upload").size(), 1);

        // Counted before the tick, because the tick is where the new link is copied and the
        // browser is opened.
        const int openedBefore = openedUrls().size(); // the identity check opens nothing
        tick();
        EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), link);
        ASSERT_TRUE (waitForOpened (openedBefore + 1, 10000));
        // The page opened is the edit page for the link's id, not the listen link itself.
        EXPECT_TRUE (openedUrls()[openedBefore].contains ("edit=abcd1234")) << openedUrls()[openedBefore];

        // The window closes and opens again, twice: the link stays where it was.
        juce::SystemClipboard::copyTextToClipboard ("the producer's own clipboard");
        // The clipboard is overwritten first, so a second copy during these five ticks after each
        // of two reopenings would show up in the check below.
        for (int reopening = 0; reopening < 2; ++reopening)
        {
            reopen();
            for (int t = 0; t < 5; ++t)
                tick();
        }
        // Gives a late browser launch time to reach the log before the count is checked.
        pumpFor (1500);
        EXPECT_EQ (openedUrls().size(), openedBefore + 1);
        EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "the producer's own clipboard");
        EXPECT_EQ (client.getLastLink(), link);
    }
    TEST_F (SenderEditorLink, ARefusedKeepIsShownBesideTheTakeUntilTheClientMovesOn)
    {
        open (false);
        // With no stored token the editor would show the gate; this shows the main screen, so the
        // keep button can be pressed while signed out.
        access->setSnapshotAccount (true, "Mara", ""); // the main screen without a stored token
        processor->setPlayHead (&head);
        // Arms through the processor instead of the record button; 50 blocks of 10 ms make half a
        // second of take.
        processor->listenLaterArm();
        play (1, false);
        play (50, true);
        play (1, false);
        tick();
        ASSERT_FALSE (access->keep().isEmpty());

        clickIn (access->keep());
        EXPECT_EQ (processor->getTakeRecorder().getState(), TakeRecorder::State::Finished); // nothing is lost
        const auto line = access->statusLine();
        EXPECT_EQ (line.text, "Sign in to make a listen link.");
        EXPECT_TRUE (line.isTakeRefusal);

        // Painted beside the finished take: amber text on the status line.
        const auto image = paint();
        bool amber = false;
        // Scans x 20 to 299 on rows 369 to 384 for any pixel with red above 200 and blue below 80,
        // and stops at the first one.
        for (int y = 369; y < 385 && ! amber; ++y)
            for (int x = 20; x < 300 && ! amber; ++x)
                amber = image.getPixelAt (x, y).getRed() > 200 && image.getPixelAt (x, y).getBlue() < 80;
        EXPECT_TRUE (amber);

        // Once a sign-in starts, the refusal no longer applies.
        processor->getListenLaterClient().signIn();
        // The tick lets the editor read the client's new SigningIn state before the take message
        // and status line are checked.
        tick();
        EXPECT_TRUE (processor->getTakeMessage().isEmpty());
        EXPECT_EQ (access->statusLine().text, "Signing in - check your browser");
    }
} // namespace
} // namespace kestrelix::test
