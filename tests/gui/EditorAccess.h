/*
 * Gives tests direct access to an editor's internal view state: the hit rectangles clicks are
 * aimed at, hover and open/closed flags, actions deferred until sign-in or naming, meter levels,
 * owned text boxes and the avatar cache's decode count. Each getter reads the editor's live
 * members on each call, so results reflect whatever layout or event the editor last handled. Two
 * members act rather than read: one overrides the account details the editor keeps for snapshots,
 * the other calls the editor's avatar drawing directly.
 */
#pragma once

#include "sender/KestrelixEditor.h"

namespace kestrelix
{
// The tests' view into the editor's view state (hit rectangles, flags, the
// owned text boxes) and its drawing pieces.
class KestrelixEditorAccess
{
public:
    explicit KestrelixEditorAccess (KestrelixEditor& e) : editor (e) {}

    using Rect = juce::Rectangle<float>;

    // Returned by reference into the editor, so a kept reference follows later layouts; copy the
    // rectangle to keep one moment's value.
    const Rect& gateSignIn() const { return editor.gateSignInRect; }
    const Rect& name() const { return editor.nameRect; }
    const Rect& chip() const { return editor.chipRect; }
    const Rect& signInPill() const { return editor.signInPillRect; }
    const Rect& primary() const { return editor.primaryRect; }
    const Rect& record() const { return editor.recordRect; }
    const Rect& stop() const { return editor.stopRect; }
    const Rect& keep() const { return editor.keepRect; }
    const Rect& discard() const { return editor.discardRect; }
    const Rect& pop() const { return editor.popRect; }
    const Rect& popStudio() const { return editor.popStudioRect; }
    const Rect& popSignOut() const { return editor.popSignOutRect; }
    const Rect& copyLink() const { return editor.copyLinkRect; }
    const Rect& share() const { return editor.shareRect; }
    const Rect& advanced() const { return editor.advancedRect; }
    const Rect& codeCopy() const { return editor.codeCopyRect; }
    const Rect& stopSharing() const { return editor.stopSharingRect; }
    const Rect& close() const { return editor.closeRect; }

    bool hoverGateSignIn() const { return editor.hoverGateSignIn; }
    bool hoverPrimary() const { return editor.hoverPrimary; }
    bool hoverRecord() const { return editor.hoverRecord; }
    bool hoverName() const { return editor.hoverName; }
    bool hoverKeep() const { return editor.hoverKeep; }
    bool hoverStop() const { return editor.hoverStop; }
    bool hoverChip() const { return editor.hoverChip; }

    bool overlayOpen() const { return editor.shareOverlayOpen; }
    bool advancedOpen() const { return editor.advancedOpen; }
    bool popOpen() const { return editor.accountPopOpen; }
    bool linkCopied() const { return editor.linkCopied; }
    int copiedFlashTicks() const { return editor.copiedFlashTicks; }
    bool armAfterSignIn() const { return editor.armAfterSignIn; }
    bool goLiveAfterSignIn() const { return editor.goLiveAfterSignIn; }
    bool goLiveAfterName() const { return editor.goLiveAfterName; }
    // Goes through the editor's acctSignedIn() rather than a stored flag.
    bool signedIn() const { return editor.acctSignedIn(); }
    const float* meters() const { return editor.meterLevels; }
    // A non-owning pointer from get(); the editor keeps ownership.
    juce::TextEditor* nameBox() const { return editor.nameEditor.get(); }
    juce::TextEditor* shareBox() const { return editor.shareUrlBox.get(); }
    int avatarDecodes() const { return editor.avatarCache.decodeCount(); }
    // Rebuilt from the editor's current inputs on every call, not read from a stored line.
    EditorRules::StatusLine statusLine() const { return EditorRules::statusLine (editor.statusInputs()); }

    // Raises snapshotAccount along with the three values; nothing here lowers it again.
    void setSnapshotAccount (bool signedIn, const juce::String& name, const juce::String& email)
    {
        editor.snapshotAccount = true;
        editor.snapshotSignedIn = signedIn;
        editor.snapshotName = name;
        editor.snapshotEmail = email;
    }
    void drawAvatar (juce::Graphics& g, Rect r, const juce::String& name, const juce::String& email,
                     const juce::String& avatar)
    {
        editor.drawAvatar (g, r, name, email, avatar);
    }

private:
    // A reference, so the editor must outlive this accessor.
    KestrelixEditor& editor;
};
} // namespace kestrelix
