// The Sender editor under synthetic mouse events: gate, overlay, pop-up,
// main and record rules.
#include "EditorFixture.h"

namespace kestrelix::test
{
namespace
{
    using P = juce::Point<float>;

    class SenderEditorClicks : public EditorFixture
    {
    };

    TEST_F (SenderEditorClicks, GateOnlyItsButtonReacts)
    {
        open (false);
        EXPECT_FALSE (access->signedIn());
        EXPECT_EQ (access->gateSignIn(), juce::Rectangle<float> (126.0f, 250.5f, 200.0f, 52.0f));
        EXPECT_TRUE (access->name().isEmpty());
        EXPECT_TRUE (access->primary().isEmpty());

        const auto cursorBefore = editor->getMouseCursor();
        move ({ 130.0f, 260.0f });
        EXPECT_TRUE (access->hoverGateSignIn());
        EXPECT_TRUE (editor->getMouseCursor() == cursorBefore);
        move ({ 125.0f, 260.0f }); // one pixel left of the button
        EXPECT_FALSE (access->hoverGateSignIn());

        // Where the main screen's buttons would be: nothing happens.
        click ({ 40.0f, 334.0f });
        click ({ 40.0f, 80.0f });
        EXPECT_EQ (processor->getListenLaterClient().getState(), ClientState::Idle);
        EXPECT_EQ (processor->getTakeRecorder().getState(), TakeRecorder::State::Idle);

        click ({ 326.0f - 0.01f, 302.4f }); // the half-open button's last pixel
        EXPECT_EQ (processor->getListenLaterClient().getState(), ClientState::SigningIn);
        EXPECT_TRUE (waitForOpened (1));
        EXPECT_TRUE (openedUrls()[0].contains ("/apps/kestrelix/auth"));
    }

    TEST_F (SenderEditorClicks, GoLiveAsksForTheNameAndReturnGoesLive)
    {
        open();
        ASSERT_FALSE (access->primary().isEmpty());
        clickIn (access->primary());
        ASSERT_NE (access->nameBox(), nullptr);
        EXPECT_TRUE (access->goLiveAfterName());
        EXPECT_EQ (access->nameBox()->getBounds(), juce::Rectangle<int> (20, 66, 412, 28));
        EXPECT_TRUE (processor->getLiveCode().isEmpty());

        access->nameBox()->setText ("Lena - Night Drive");
        access->nameBox()->onReturnKey();
        EXPECT_EQ (access->nameBox(), nullptr);
        EXPECT_FALSE (access->goLiveAfterName());
        EXPECT_EQ (processor->displayTakeName(), "Lena - Night Drive");
        ASSERT_TRUE (processor->getLiveCode().startsWith ("kvoxa-"));
        EXPECT_TRUE (access->overlayOpen());
        EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), processor->getShareWebLink());
        EXPECT_EQ (access->copiedFlashTicks(), 30);

        tick();
        ASSERT_NE (access->shareBox(), nullptr);
        EXPECT_EQ (access->shareBox()->getText(), processor->getShareWebLink().fromFirstOccurrenceOf ("https://", false, false));
        EXPECT_EQ (access->shareBox()->getBounds(), juce::Rectangle<int> (57, 151, 338, 38));
        // Behind the overlay the copy and stop buttons are not there to hit.
        EXPECT_TRUE (access->primary().isEmpty());
        EXPECT_TRUE (access->stop().isEmpty());
    }

    TEST_F (SenderEditorClicks, EscapeStaysOffAirAndKeepsTheName)
    {
        open();
        processor->setSenderName ("Old Name");
        clickIn (access->primary());
        ASSERT_NE (access->nameBox(), nullptr);
        EXPECT_EQ (access->nameBox()->getText(), "Old Name");
        access->nameBox()->setText ("New Name");
        access->nameBox()->onEscapeKey();
        EXPECT_EQ (access->nameBox(), nullptr);
        EXPECT_FALSE (access->goLiveAfterName());
        EXPECT_EQ (processor->displayTakeName(), "Old Name");
        EXPECT_TRUE (processor->getLiveCode().isEmpty());
        EXPECT_FALSE (access->overlayOpen());
    }

    TEST_F (SenderEditorClicks, OverlayRules)
    {
        open();
        processor->startSharing();
        const auto link = processor->getShareWebLink();
        clickIn (access->primary()); // copy live link: opens the overlay
        ASSERT_TRUE (access->overlayOpen());
        tick();

        // Over the whole overlay the pointer is a hand and nothing has a hover look.
        move ({ 3.0f, 470.0f });
        EXPECT_TRUE (editor->getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
        EXPECT_FALSE (access->hoverPrimary());

        juce::SystemClipboard::copyTextToClipboard ("something else");
        clickIn (access->copyLink());
        EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), link);
        EXPECT_TRUE (access->linkCopied());
        EXPECT_EQ (access->copiedFlashTicks(), 30);

        // The toggle expands; the link box follows on the next tick.
        clickIn (access->advanced());
        EXPECT_TRUE (access->advancedOpen());
        EXPECT_EQ (access->shareBox()->getY(), 151);
        tick();
        EXPECT_EQ (access->shareBox()->getY(), 112);
        EXPECT_EQ (access->codeCopy(), juce::Rectangle<float> (46.0f, 298.0f, 360.0f, 44.0f));
        clickIn (access->codeCopy());
        EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), processor->getShareJoinString());
        EXPECT_FALSE (access->linkCopied());

        // Inside the card: nothing; the backdrop: closes, the stream goes on.
        click ({ 30.0f, 400.0f });
        EXPECT_TRUE (access->overlayOpen());
        click ({ 5.0f, 5.0f });
        EXPECT_FALSE (access->overlayOpen());
        EXPECT_TRUE (access->advancedOpen());
        EXPECT_FALSE (processor->getLiveCode().isEmpty());
        tick();
        EXPECT_EQ (access->shareBox(), nullptr);

        // Reopened, the code section is as it was left; the cross closes.
        clickIn (access->primary());
        EXPECT_TRUE (access->advancedOpen());
        clickIn (access->close());
        EXPECT_FALSE (access->overlayOpen());

        // Share opens the live link in the browser (no picker here).
        clickIn (access->primary());
        clickIn (access->share());
        ASSERT_TRUE (waitForOpened (1));
        EXPECT_EQ (openedUrls()[0], link);

        clickIn (access->stopSharing());
        EXPECT_TRUE (processor->getLiveCode().isEmpty());
        EXPECT_FALSE (access->overlayOpen());
        EXPECT_FALSE (access->advancedOpen());
    }

    TEST_F (SenderEditorClicks, PopUpRules)
    {
        open();
        EXPECT_EQ (access->chip(), juce::Rectangle<float> (398.0f, 27.0f, 34.0f, 20.0f));
        clickIn (access->chip());
        ASSERT_TRUE (access->popOpen());
        EXPECT_EQ (access->pop(), juce::Rectangle<float> (152.0f, 55.0f, 280.0f, 163.0f));

        click ({ 200.0f, 100.0f }); // inside the card
        EXPECT_TRUE (access->popOpen());
        clickIn (access->chip());
        EXPECT_FALSE (access->popOpen());
        clickIn (access->chip());
        click ({ 30.0f, 400.0f }); // anywhere else
        EXPECT_FALSE (access->popOpen());
        EXPECT_EQ (processor->getTakeRecorder().getState(), TakeRecorder::State::Idle);

        // Open studio: the plain studio page, through the browser.
        clickIn (access->chip());
        clickIn (access->popStudio());
        EXPECT_FALSE (access->popOpen());
        ASSERT_TRUE (waitForOpened (1, 20000));
        EXPECT_TRUE (openedUrls()[0].contains ("127.0.0.1:9"));

        // Sign out while live: the stream goes on and the gate shows.
        processor->startSharing();
        clickIn (access->chip());
        clickIn (access->popSignOut());
        EXPECT_FALSE (access->signedIn());
        EXPECT_TRUE (processor->getListenLaterClient().storedToken().isEmpty());
        EXPECT_FALSE (processor->getLiveCode().isEmpty());
        paint();
        EXPECT_FALSE (access->gateSignIn().isEmpty());
    }

    TEST_F (SenderEditorClicks, RecordRules)
    {
        open();
        clickIn (access->record());
        EXPECT_EQ (processor->getTakeRecorder().getState(), TakeRecorder::State::Armed);
        EXPECT_EQ (access->statusLine().text, "Recording will start and stop when you press play.");
        clickIn (access->record());
        EXPECT_EQ (processor->getTakeRecorder().getState(), TakeRecorder::State::Idle);

        // A hover look only while the client is idle and nothing is armed.
        move (access->record().getCentre());
        EXPECT_TRUE (access->hoverRecord());
        EXPECT_TRUE (editor->getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
        move ({ 5.0f, 470.0f });
        EXPECT_TRUE (editor->getMouseCursor() == juce::MouseCursor (juce::MouseCursor::NormalCursor));
    }

    TEST_F (SenderEditorClicks, SignedOutRecordSignsInFirstAndASecondGoLiveClickDoesNotSignInAgain)
    {
        open (false);
        access->setSnapshotAccount (true, "x", "y"); // the main screen, with no token stored
        paint();
        clickIn (access->record());
        EXPECT_TRUE (access->armAfterSignIn());
        EXPECT_EQ (processor->getListenLaterClient().getState(), ClientState::SigningIn);
        EXPECT_EQ (access->statusLine().text, "Signing in - check your browser");

        clickIn (access->primary());
        EXPECT_TRUE (access->goLiveAfterSignIn());
        ASSERT_TRUE (waitForOpened (1));
        clickIn (access->primary());
        juce::Thread::sleep (300); // a second open that must not come needs a window to show in
        EXPECT_EQ (openedUrls().size(), 1);
        paint();
        EXPECT_TRUE (access->primary().getWidth() > 0.0f);
    }
} // namespace
} // namespace kestrelix::test
