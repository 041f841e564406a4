// KestrelixEditor: hover flags, clicks and the share button.
#include "KestrelixEditor.h"

#include "common/seams/ShareSheet.h"

namespace kestrelix
{
namespace
{
    // Half-open test: an all-zero rectangle contains nothing.
    bool hits (const juce::Rectangle<float>& r, juce::Point<float> p)
    {
        return p.x >= r.getX() && p.y >= r.getY() && p.x < r.getRight() && p.y < r.getBottom();
    }

    bool hitsLaidOut (const juce::Rectangle<float>& r, juce::Point<float> p)
    {
        // Like hits, but it also requires a positive width and height before testing the point.
        return r.getWidth() > 0.0f && r.getHeight() > 0.0f && hits (r, p);
    }
} // namespace

void KestrelixEditor::mouseMove (const juce::MouseEvent& e)
{
    // gateSignInRect is non-empty only when the sign-in gate was the last screen painted, because
    // paintMainScreen empties it. That is how this handler tells the screens apart.
    const auto p = e.position;

    // The gate: only its button has a hover look, and the pointer stays as it is.
    if (! gateSignInRect.isEmpty())
    {
        const bool over = hits (gateSignInRect, p);
        // Repaint only when the flag flips, so moving within or outside the button costs no
        // paints.
        if (over != hoverGateSignIn)
        {
            hoverGateSignIn = over;
            repaint();
        }
        return;
    }

    if (shareOverlayOpen)
    {
        // Under the overlay nothing on the main screen or pop-up may look hovered, so every flag
        // is cleared. The whole overlay gets the pointing hand.
        for (auto* flag : { &hoverPrimary, &hoverRecord, &hoverStop, &hoverTalk, &hoverName, &hoverKeep, &hoverDiscard,
                            &hoverChip, &hoverSignInPill, &hoverPopStudio, &hoverPopSignOut, &hoverGateSignIn })
            *flag = false;
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
        repaint();
        return;
    }

    const bool live = isLive();
    const bool finished = processor.getTakeRecorder().getState() == TakeRecorder::State::Finished;
    hoverName = hits (nameRect, p);
    hoverChip = hits (chipRect, p);
    hoverSignInPill = hits (signInPillRect, p);
    hoverPopStudio = accountPopOpen && hits (popStudioRect, p);
    hoverPopSignOut = accountPopOpen && hits (popSignOutRect, p);
    hoverPrimary = hits (primaryRect, p);
    // While live, or while holding a finished take, the record button is not shown, so its hover
    // is dropped. Keep and discard exist only for a finished take when not live.
    if (live || finished)
    {
        hoverRecord = false;
        hoverKeep = ! live && finished && hits (keepRect, p);
        hoverDiscard = ! live && finished && hits (discardRect, p);
    }
    else
    {
        hoverRecord = hits (recordRect, p);
        hoverKeep = hoverDiscard = false;
    }
    hoverStop = live && hits (stopRect, p);
    hoverTalk = live && hits (talkRect, p);

    // The pointing hand shows over any clickable piece. hoverGateSignIn is left out because the
    // gate case returned above.
    const bool any = hoverName || hoverChip || hoverSignInPill || hoverPopStudio || hoverPopSignOut || hoverPrimary
                     || hoverRecord || hoverKeep || hoverDiscard || hoverStop || hoverTalk;
    setMouseCursor (any ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void KestrelixEditor::mouseDown (const juce::MouseEvent& e)
{
    // Push-to-talk: talking starts on the press here and stops on the next mouseUp, wherever the
    // pointer is released.
    if (isLive() && ! shareOverlayOpen && hits (talkRect, e.position))
    {
        talkPressed = true;
        processor.setProducerTalking (true);
        repaint();
    }
}

void KestrelixEditor::mouseUp (const juce::MouseEvent& e)
{
    const auto p = e.position;

    // hitsLaidOut keeps the gate's button from catching clicks once the main screen has emptied
    // its rectangle.
    if (hitsLaidOut (gateSignInRect, p))
    {
        processor.getListenLaterClient().signIn();
        return;
    }
    // A release after a talk press only ends talking and is not also handled as a click.
    if (talkPressed)
    {
        talkPressed = false;
        processor.setProducerTalking (false);
        repaint();
        return;
    }
    if (shareOverlayOpen)
    {
        overlayClick (p);
        return;
    }
    // The pop-up takes clicks only while signed in. Otherwise the click falls through to the main
    // screen.
    if (accountPopOpen && acctSignedIn())
    {
        popClick (p);
        return;
    }
    mainClick (p);
}

void KestrelixEditor::overlayClick (juce::Point<float> p)
{
    // Copy link is tested before the outside-card test. Any click outside the card, or on the
    // cross, closes the overlay.
    if (hits (copyLinkRect, p))
        copyToClipboard (processor.getShareWebLink(), true);
    else if (hits (closeRect, p) || ! overlayCard().contains (p))
        shareOverlayOpen = false;
    else if (hits (shareRect, p))
    {
        const auto link = processor.getShareWebLink();
        // When kestrelixShowShareSheet returns false, the link is opened in the browser instead.
        if (! kestrelixShowShareSheet (link, *this, shareRect.toNearestInt()))
            openInBrowser (link);
    }
    else if (hits (advancedRect, p))
        advancedOpen = ! advancedOpen;
    else if (advancedOpen && hitsLaidOut (codeCopyRect, p))
        copyToClipboard (processor.getShareJoinString(), false);
    else if (hits (stopSharingRect, p))
    {
        // Advanced is collapsed as well, so the overlay next opens at its short 352 px height.
        processor.stopSharing();
        shareOverlayOpen = false;
        advancedOpen = false;
    }
    repaint();
}

void KestrelixEditor::popClick (juce::Point<float> p)
{
    auto& client = processor.getListenLaterClient();
    if (hits (popStudioRect, p))
    {
        accountPopOpen = false;
        client.openStudioInBrowser ({});
    }
    else if (hits (popSignOutRect, p))
    {
        accountPopOpen = false;
        client.signOut();
        // Signing out also drops any name edit without committing it.
        endNameEdit (false);
    }
    else if (hits (chipRect, p) || ! hits (popRect, p))
    {
        // Clicking the chip again, or anywhere outside the pop-up, closes it with no other effect.
        accountPopOpen = false;
    }
    repaint();
}

void KestrelixEditor::mainClick (juce::Point<float> p)
{
    auto& client = processor.getListenLaterClient();
    const bool signedIn = acctSignedIn();
    // The chip acts only when signed in and the sign-in pill only when signed out.
    if (signedIn && hits (chipRect, p))
    {
        accountPopOpen = true;
        repaint();
        return;
    }
    if (! signedIn && hits (signInPillRect, p))
    {
        client.signIn();
        repaint();
        return;
    }
    if (hits (nameRect, p))
    {
        beginNameEdit();
        return;
    }

    const bool live = isLive();
    const bool finished = processor.getTakeRecorder().getState() == TakeRecorder::State::Finished;
    bool acted = true;
    // Live: the primary button copies the share link and opens the overlay in the same click.
    if (live && hits (primaryRect, p))
    {
        copyToClipboard (processor.getShareWebLink(), true);
        shareOverlayOpen = true;
    }
    else if (live && hits (stopRect, p))
        processor.stopSharing();
    else if (! live && hits (primaryRect, p))
    {
        if (processor.listenLaterSignedIn())
            promptNameThenGoLive();
        else if (! goLiveAfterSignIn)
        {
            // Sign-in is requested only once per press sequence. goLiveAfterSignIn blocks repeats
            // and relabels the button "sign in to go live" in paintGoLive.
            client.signIn();
            goLiveAfterSignIn = true;
        }
    }
    else if (! live && finished && hits (keepRect, p))
        processor.listenLaterKeepTake ({}, {});
    else if (! live && finished && hits (discardRect, p))
        processor.listenLaterDiscardTake();
    else if (! live && ! finished && hits (recordRect, p))
        recordClick();
    else
        acted = false;

    // Only a click that did something repaints. The share link box is synced after every
    // main-screen click so it follows the overlay's open state.
    if (acted)
        repaint();
    syncShareUrlText();
}

void KestrelixEditor::recordClick()
{
    auto& client = processor.getListenLaterClient();
    const auto takeState = processor.getTakeRecorder().getState();
    // A message counts as shown when either the client's status message or the processor's take
    // message is non-empty.
    const bool messageShown = client.getStatusMessage().isNotEmpty() || processor.getTakeMessage().isNotEmpty();
    // EditorRules::recordAction picks one action from the client state, the take state, the
    // message and the sign-in state. This switch only carries it out.
    switch (EditorRules::recordAction (client.getState(), takeState == TakeRecorder::State::Recording,
                                       takeState == TakeRecorder::State::Armed, messageShown,
                                       processor.listenLaterSignedIn()))
    {
        case EditorRules::RecordAction::CancelSave:
            processor.listenLaterCancelSave();
            break;
        case EditorRules::RecordAction::Nothing:
            break;
        case EditorRules::RecordAction::CancelArm:
            processor.listenLaterCancelArm();
            armAfterSignIn = false;
            break;
        case EditorRules::RecordAction::ClearResult:
            processor.listenLaterClearResult();
            break;
        case EditorRules::RecordAction::Arm:
            processor.listenLaterArm();
            break;
        case EditorRules::RecordAction::SignInThenArm:
            client.signIn();
            // armAfterSignIn records that arming was asked for before sign-in. CancelArm above
            // clears it.
            armAfterSignIn = true;
            break;
    }
}
} // namespace kestrelix
