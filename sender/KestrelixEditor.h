#pragma once

#include "EditorRules.h"
#include "KestrelixProcessor.h"
#include "SnapshotSwitches.h"

#include "common/ui/Kit.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kestrelix
{
class KestrelixEditorAccess;

// The Sender's window: the sign-in gate while no account is signed in,
// otherwise the main screen (name, level well, meters, go-live and Listen
// Later controls, status line) with the share overlay and the account pop-up
// on top. It keeps view state only: everything else is read from the
// processor, its network sender and its web client on every 30 Hz tick.
// Message thread only.
class KestrelixEditor : public juce::AudioProcessorEditor,
                        public juce::Timer
{
public:
    explicit KestrelixEditor (KestrelixProcessor& p);
    ~KestrelixEditor() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    static constexpr int width = 452;
    static constexpr int height = 478;

private:
    friend class KestrelixEditorAccess;

    using Rect = juce::Rectangle<float>;

    void paintSignInGate (juce::Graphics& g, Rect area);
    void drawAccountChip (juce::Graphics& g, Rect area);
    void drawShareOverlay (juce::Graphics& g);
    void drawAccountPop (juce::Graphics& g);
    void drawAvatar (juce::Graphics& g, Rect r, const juce::String& name, const juce::String& email,
                     const juce::String& avatar);
    bool acctSignedIn() const;
    // The sign-in gate replaces the main screen: signed out, no share overlay.
    bool gateShown() const { return ! acctSignedIn() && ! shareOverlayOpen; }
    void beginNameEdit();
    void endNameEdit (bool commit);
    void syncShareUrlText();
    void promptNameThenGoLive();

    // Painting pieces of the main screen.
    void paintMainScreen (juce::Graphics& g, bool live);
    void paintNameRow (juce::Graphics& g);
    void paintLevelLine (juce::Graphics& g, bool live);
    void paintLiveActions (juce::Graphics& g);
    void paintGoLive (juce::Graphics& g);
    void paintTakeWaiting (juce::Graphics& g);
    void paintRecordRow (juce::Graphics& g);
    void paintStatusLine (juce::Graphics& g, bool takeWaiting);
    void paintMeters (juce::Graphics& g);
    float labelWidth (const juce::String& text) const;
    void drawLabel (juce::Graphics& g, Rect button, float offset, const juce::String& text, juce::Colour colour);

    // Click handling by screen.
    void overlayClick (juce::Point<float> p);
    void popClick (juce::Point<float> p);
    void mainClick (juce::Point<float> p);
    void recordClick();

    // Account as shown: the screenshot account or the client's.
    juce::String shownName() const;
    juce::String shownEmail() const;
    juce::String shownAvatar() const;

    bool isLive() const { return processor.getLiveCode().isNotEmpty(); }
    void copyToClipboard (const juce::String& text, bool isLink);
    void openInBrowser (const juce::String& url);
    EditorRules::StatusInputs statusInputs() const;
    Rect overlayCard() const;
    int overlayHeight() const { return advancedOpen ? 430 : 352; }

    bool goLiveAfterName = false;
    KestrelixProcessor& processor;
    ui::Fonts fonts;
    float scopePoints[512] {};
    float meterLevels[4] {};
    Rect wellRect, nameRect, chipRect, signInPillRect, gateSignInRect;
    Rect popRect, popStudioRect, popSignOutRect;
    Rect primaryRect, recordRect, stopRect, talkRect, keepRect, discardRect;
    bool hoverPrimary = false, hoverRecord = false, hoverStop = false, hoverTalk = false, hoverName = false,
         hoverKeep = false, hoverDiscard = false, hoverChip = false, hoverSignInPill = false,
         hoverPopStudio = false, hoverPopSignOut = false, hoverGateSignIn = false;
    bool accountPopOpen = false;
    bool armAfterSignIn = false;
    bool goLiveAfterSignIn = false;
    int tickCount = 0;
    // The decoded account picture and the avatar text it came from.
    ui::AvatarCache avatarCache;
    bool snapshotAccount = false;
    bool snapshotSignedIn = false;
    juce::String snapshotName, snapshotEmail;
    Rect copyLinkRect, shareRect, advancedRect, codeCopyRect, stopSharingRect, closeRect;
    bool advancedOpen = false;
    int copiedFlashTicks = 0;
    bool linkCopied = false;
    bool talkPressed = false;
    std::unique_ptr<juce::TextEditor> nameEditor;
    std::unique_ptr<juce::TextEditor> shareUrlBox;
    bool shareOverlayOpen = false;
    juce::String snapshotState;
    // Shadows of the overlay card and the pop-up, and the rectangles they were drawn for.
    juce::Image cardShadow, popShadow;
    Rect cardShadowFor, popShadowFor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrelixEditor)
};
} // namespace kestrelix
