// Pointer interaction: hover flags, the header drag, and clicks.
#include "ExpiryChoices.h"
#include "HelperPanel.h"

namespace kestrelix
{
namespace
{
    // A rectangle with no area never counts as hit, so a control whose rect a paint routine reset
    // to {} cannot be hovered or clicked while its screen is not showing.
    bool hits (const juce::Rectangle<float>& r, juce::Point<float> p)
    {
        return ! r.isEmpty() && r.contains (p);
    }
} // namespace

// Recomputes every hover flag from the pointer position. Open layers are closed first, so the
// gated flags below read the current open state.
void HelperPanel::updateHover (juce::Point<float> p)
{
    closeUndrawnLayers();
    closeHover = hits (closeRect, p);
    introNextHover = hits (introNextRect, p);
    introSetUpHover = hits (introSetUpRect, p);
    introLaterHover = hits (introLaterRect, p);
    getLinkHover = hits (getLinkRect, p);
    expiryHover = hits (expiryRect, p);
    studioLinkHover = hits (studioLinkRect, p);
    sendAnotherHover = hits (sendAnotherRect, p);
    signInHover = hits (signInRect, p);
    // The chip only hovers where a click on it would open the account pop-up, which is the same
    // test handleClick applies.
    chipHover = screenTakesPopUp() && hits (chipRect, p);
    backLinkHover = hits (backLinkRect, p);
    shareHover = hits (shareRect, p);
    playHover = hits (playRect, p);
    statusHover = hits (statusRect, p);

    // The pop-up rows, settings controls and confirmation buttons are gated by their open flags
    // because their rects are set only while that layer is painted and are not reset when it
    // closes.
    popStudioHover = accountPopOpen && hits (popStudioRect, p);
    popSignOutHover = accountPopOpen && hits (popSignOutRect, p);
    popSettingsHover = accountPopOpen && hits (popSettingsRect, p);

    folderSetUpHover = settingsOpen && hits (folderSetUpRect, p);
    changeFolderHover = settingsOpen && hits (changeFolderRect, p);
    stopWatchingHover = settingsOpen && hits (stopWatchingRect, p);
    defaultExpiryHover = settingsOpen && hits (defaultExpiryRect, p);
    downloadsToggleHover = settingsOpen && hits (downloadsToggleRect, p);
    copyLinkToggleHover = settingsOpen && hits (copyLinkToggleRect, p);

    // The download toggle hovers only before the link is ready, with a staged file or snapFace,
    // and never while the confirmation covers it. This matches the click test in handleOtherClick.
    downloadToggleHover = ! ready && (stagedFile.existsAsFile() || snapFace) && ! dlConfirmOpen
                          && hits (downloadToggleRect, p);
    dlConfirmHover = dlConfirmOpen && hits (dlConfirmRect, p);
    dlCancelHover = dlConfirmOpen && hits (dlCancelRect, p);
}

void HelperPanel::mouseMove (const juce::MouseEvent& e)
{
    updateHover (e.position);
    // The status row shows as clickable only when a click there would cancel the save, using the
    // same three conditions as the click handler.
    const bool cancellable = statusHover && ! clientIdle() && ! editsSent;
    const bool anyHover = closeHover || introNextHover || introSetUpHover || introLaterHover || getLinkHover
                          || expiryHover || studioLinkHover || sendAnotherHover || signInHover || chipHover
                          || backLinkHover || shareHover || playHover || cancellable || popStudioHover
                          || popSignOutHover || popSettingsHover || folderSetUpHover || changeFolderHover
                          || stopWatchingHover || defaultExpiryHover || downloadsToggleHover || copyLinkToggleHover
                          || downloadToggleHover || dlConfirmHover || dlCancelHover;
    // The drop zone has no hover flag of its own (dragHover is separate), so it is tested directly
    // to give it the pointing cursor.
    setMouseCursor (anyHover || hits (dropRect, e.position) ? juce::MouseCursor::PointingHandCursor
                                                            : juce::MouseCursor::NormalCursor);
    // Repaints on every move so the hover highlights follow the pointer.
    repaint();
}

void HelperPanel::mouseDown (const juce::MouseEvent& e)
{
    // Drag state is reset on each press, so a previous drag cannot make this release skip its
    // click.
    dragMoved = false;
    draggingWindow = false;
    closeUndrawnLayers();
    // A window drag starts only from the header, and never while the pop-up or confirmation is
    // open. Those presses are handled as clicks on release instead.
    if (accountPopOpen || dlConfirmOpen || ! hits (headerRect, e.position))
        return;
    // The back link, chip and close button sit inside the header but are buttons, so pressing them
    // must not start a drag.
    if (hits (backLinkRect, e.position) || hits (chipRect, e.position) || hits (closeRect, e.position))
        return;
    draggingWindow = true;
    // When the panel is its own top-level component there is nothing to move. draggingWindow stays
    // set with dragMoved false, so the release still becomes a click.
    if (auto* top = getTopLevelComponent(); top != this)
        dragger.startDraggingComponent (top, e.getEventRelativeTo (top));
}

void HelperPanel::mouseDrag (const juce::MouseEvent& e)
{
    auto* top = getTopLevelComponent();
    if (! draggingWindow || top == this)
        return;
    // The exact distance: a rounded one lets a 3.4-pixel move count as a click.
    if (e.position.getDistanceFrom (e.mouseDownPosition) > 3.0f)
        dragMoved = true;
    // The window follows the pointer even for moves of 3 pixels or less. The release after such a
    // small move is still treated as a click.
    dragger.dragComponent (top, e.getEventRelativeTo (top), nullptr);
}

void HelperPanel::mouseUp (const juce::MouseEvent& e)
{
    // A header press that moved more than 3 pixels ends as a window move: onMoved fires and no
    // click is handled. Any other release is handled as a click at the release point.
    if (draggingWindow)
    {
        draggingWindow = false;
        if (dragMoved)
        {
            dragMoved = false;
            if (onMoved)
                onMoved();
            return;
        }
    }
    handleClick (e.position);
}

// Clicks are routed in precedence order: confirmation, account pop-up, close, introduction, chip,
// back link, then the settings or main screen. Each open layer consumes the click, so nothing
// underneath it reacts.
void HelperPanel::handleClick (juce::Point<float> p)
{
    closeUndrawnLayers();
    if (dlConfirmOpen)
    {
        // Confirming applies the target chosen when the dialog opened. A click outside the box or
        // on cancel closes it unchanged. A click elsewhere inside the box, such as on its text,
        // leaves it open.
        if (hits (dlConfirmRect, p))
        {
            allowDownload = dlConfirmTarget;
            dlConfirmOpen = false;
        }
        else if (! hits (dlBoxRect, p) || hits (dlCancelRect, p))
            dlConfirmOpen = false;
        repaint();
        return;
    }
    if (accountPopOpen)
    {
        // Any click closes the pop-up. A click on a row also runs that row's action, while a click
        // anywhere else only dismisses.
        accountPopOpen = false;
        if (hits (popStudioRect, p))
            client.openStudioInBrowser ({});
        else if (hits (popSettingsRect, p))
            settingsOpen = true;
        else if (hits (popSignOutRect, p))
        {
            client.signOut();
            resetAll();
        }
        repaint();
        return;
    }
    if (hits (closeRect, p))
    {
        // Closing during the introduction ends it and reports it as seen before the panel hides.
        if (introBeat >= 1)
        {
            introBeat = 0;
            if (onIntroSeen)
                onIntroSeen();
            repaint();
        }
        if (onHide)
            onHide();
        return;
    }
    if (introBeat >= 1)
    {
        // Next moves from the first beat to the second and already reports the introduction as
        // seen. Clicks elsewhere during the introduction are ignored.
        if (hits (introNextRect, p))
        {
            introBeat = 2;
            if (onIntroSeen)
                onIntroSeen();
            repaint();
        }
        else if (hits (introSetUpRect, p))
        {
            endIntro (true);
            if (onSetUpFolder)
                onSetUpFolder();
        }
        else if (hits (introLaterRect, p))
            endIntro (false);
        return;
    }
    if (hits (chipRect, p))
    {
        // The settings screen shows the chip but draws no pop-up under it.
        if (screenTakesPopUp())
        {
            accountPopOpen = true;
            repaint();
        }
        return;
    }
    if (hits (backLinkRect, p))
    {
        // Leaving settings pushes the bounce defaults and hides the pin editor, which
        // paintSettingsDefaults shows again on every paint of settings.
        if (settingsOpen)
        {
            pushBounceDefaults();
            settingsOpen = false;
            settingsPinEditor->setVisible (false);
            repaint();
        }
        else
            client.openStudioInBrowser ({});
        return;
    }
    if (settingsOpen)
        handleSettingsClick (p);
    else
        handleOtherClick (p);
}

bool HelperPanel::handleSettingsClick (juce::Point<float> p)
{
    // run reports the click as handled even when no callback is set, so a hit on these rects never
    // falls through.
    auto run = [] (const std::function<void()>& f)
    {
        if (f)
            f();
        return true;
    };
    if (hits (folderSetUpRect, p))
        return run (onSetUpFolder);
    if (hits (changeFolderRect, p))
        return run (onChooseFolder);
    if (hits (stopWatchingRect, p))
        return run (onStopWatching);
    if (hits (downloadsToggleRect, p) || hits (copyLinkToggleRect, p))
    {
        // If both toggle rects were hit, the downloads toggle wins. Each flip is pushed
        // immediately, with no separate save step.
        auto& flag = hits (downloadsToggleRect, p) ? settingsDownload : settingsCopyLink;
        flag = ! flag;
        pushBounceDefaults();
        repaint();
        return true;
    }
    if (hits (defaultExpiryRect, p))
    {
        showSettingsExpiryMenu();
        return true;
    }
    // False means the click missed every settings control. handleClick ignores this result.
    return false;
}

bool HelperPanel::handleOtherClick (juce::Point<float> p)
{
    if (hits (signInRect, p))
    {
        // Sign-in starts only when the client is idle. The repaint still runs so the busy label
        // can show.
        if (clientIdle())
            client.signIn();
        repaint();
        return true;
    }
    if (hits (studioLinkRect, p))
    {
        client.openStudioInBrowser ({});
        return true;
    }
    if (hits (dropRect, p))
    {
        chooseFile();
        return true;
    }
    // The release point decides, not the hover flag: that flag can be stale
    // from before the window was hidden and shown again.
    if (hits (statusRect, p) && ! clientIdle() && ! editsSent)
    {
        client.cancelSave();
        // The cancel request is recorded here as well as being sent to the client.
        cancelRequested = true;
        // A file staged meanwhile and waiting for the idle client goes too.
        pendingUpload = false;
        repaint();
        return true;
    }
    if (hits (playRect, p))
    {
        togglePlay();
        repaint();
        return true;
    }
    // A waveform click is consumed only when seekTo accepts it. Otherwise it falls through to the
    // checks below.
    if (hits (waveRect, p) && seekTo (p.x))
        return true;

    // Once the link is ready, only send-another and copy respond. The expiry, download toggle and
    // get-link staging checks below are not reached.
    if (ready)
    {
        if (hits (sendAnotherRect, p))
        {
            resetAll();
            repaint();
            return true;
        }
        // No share picker here: the share button hands the link over the clipboard.
        if (hits (shareRect, p) || hits (getLinkRect, p))
        {
            juce::SystemClipboard::copyTextToClipboard (client.getLastLink());
            // Sets the copied indicator counter to 30 ticks.
            copiedFlashTicks = 30;
            repaint();
            return true;
        }
        return false;
    }
    if (hits (expiryRect, p))
    {
        showExpiryMenu();
        return true;
    }
    if (hits (downloadToggleRect, p) && (stagedFile.existsAsFile() || snapFace))
    {
        openDownloadConfirmation();
        return true;
    }
    if (hits (getLinkRect, p) && canGo())
    {
        goTap();
        return true;
    }
    return false;
}

void HelperPanel::showExpiryMenu()
{
    // The staging menu changes only expiryIdx. The settings variant also pushes the bounce
    // defaults.
    showLifetimeMenu (expiryRect, expiryIdx, true, [this] (int idx)
                      { expiryIdx = idx; });
}

void HelperPanel::showSettingsExpiryMenu()
{
    showLifetimeMenu (defaultExpiryRect, settingsExpiryIdx, false, [this] (int idx)
                      {
        settingsExpiryIdx = idx;
        pushBounceDefaults(); });
}

// Builds four items from kExpiry with ids 1 to 4, because 0 is reserved for dismissal. The ticked
// index marks the current choice. Staging adds a separator before the fourth item and keeps each
// label's case. Settings lowercases the labels to match the lowercased button text drawn in
// paintSettingsDefaults.
void HelperPanel::showLifetimeMenu (juce::Rectangle<float> from, int ticked, bool staging,
                                    std::function<void (int)> chosen)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (menuLook.get());
    for (int i = 0; i < 4; ++i)
    {
        const juce::String label (kExpiry[(size_t) i].label);
        if (staging && i == 3)
            menu.addSeparator();
        menu.addItem (i + 1, staging ? label : label.toLowerCase(), true, ticked == i);
    }
    // The menu is asynchronous, so the panel can be deleted before a choice arrives. The
    // SafePointer lets the callback detect that.
    juce::Component::SafePointer<HelperPanel> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (
                            localAreaToGlobal (from).toNearestInt()),
                        [safe, chosen = std::move (chosen)] (int r)
                        {
                            // A dismissal (0) changes nothing.
                            if (safe == nullptr || r <= 0)
                                return;
                            // Converts the item id back to an index: choosing id 3 stores index 2.
                            chosen (r - 1);
                            safe->repaint();
                        });
}
} // namespace kestrelix
