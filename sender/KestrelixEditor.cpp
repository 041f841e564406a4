// KestrelixEditor: construction, the 30 Hz tick and the inline name editor.
#include "KestrelixEditor.h"

#include "common/net/UrlOpener.h"

#include <cstdio>

namespace kestrelix
{
namespace palette = ui::palette;

KestrelixEditor::KestrelixEditor (KestrelixProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p)
{
    setSize (width, height);
    startTimerHz (30);
    timerCallback();

    const auto switches = SnapshotSwitches::fromEnvironment();
    snapshotState = switches.state;
    if (switches.naming)
    {
        nameRect = { 20.0f, 70.0f, 412.0f, 29.0f };
        beginNameEdit();
    }
    if (switches.share)
    {
        processor.startSharing();
        shareOverlayOpen = true;
    }
    if (switches.live)
        processor.startSharing();
    if (switches.armed)
        processor.listenLaterArm();
    if (switches.takeName)
    {
        processor.setSenderName (switches.takeNameValue);
        std::printf ("takeName stored length=%d\n", processor.getSenderName().length());
        std::fflush (stdout);
    }
    if (switches.liveGate)
    {
        goLiveAfterSignIn = true;
        snapshotAccount = true;
        snapshotSignedIn = false;
    }
    if (switches.account)
    {
        snapshotAccount = true;
        snapshotSignedIn = switches.accountValue != "out";
        snapshotName = SnapshotSwitches::sampleName;
        snapshotEmail = SnapshotSwitches::sampleEmail;
        if (snapshotSignedIn && switches.accountValue != "in")
            accountPopOpen = true;
    }

    if (! snapshotAccount)
        processor.getListenLaterClient().refreshIdentity();

    syncShareUrlText();
    if (switches.share && shareUrlBox != nullptr)
        shareUrlBox->setHighlightedRegion ({ 0, shareUrlBox->getTotalNumChars() });
}

KestrelixEditor::~KestrelixEditor()
{
    stopTimer();
    if (talkPressed)
        processor.setProducerTalking (false);

    // Deleting a focused name box makes it report its focus loss, which would
    // commit the name (and maybe go live) from inside this destructor and
    // delete the box a second time: it goes without its callbacks.
    if (nameEditor != nullptr)
    {
        nameEditor->onReturnKey = nullptr;
        nameEditor->onEscapeKey = nullptr;
        nameEditor->onFocusLost = nullptr;
    }
    shareUrlBox.reset();
    nameEditor.reset();
}

bool KestrelixEditor::acctSignedIn() const
{
    if (snapshotAccount)
        return snapshotSignedIn;
    return processor.getListenLaterClient().storedToken().isNotEmpty();
}

void KestrelixEditor::timerCallback()
{
    ++tickCount;
    processor.readScope (scopePoints, 512);
    const float left = processor.takePeakLeft();
    const float right = processor.takePeakRight();
    EditorRules::decayMeters (meterLevels, left, right);

    if (copiedFlashTicks > 0)
        --copiedFlashTicks;

    syncShareUrlText();

    // Signed out while naming (here, or by the other program sharing the
    // settings): the gate has no name field, so the edit ends unsaved.
    if (gateShown())
        endNameEdit (false);

    auto& client = processor.getListenLaterClient();
    if (client.getState() == ClientState::Idle)
    {
        if (armAfterSignIn)
        {
            armAfterSignIn = false;
            if (processor.listenLaterSignedIn())
                processor.listenLaterArm();
        }
        if (goLiveAfterSignIn && ! snapshotAccount)
        {
            goLiveAfterSignIn = false;
            if (processor.listenLaterSignedIn() && ! isLive() && nameEditor == nullptr)
            {
                goLiveAfterName = true;
                beginNameEdit();
            }
        }
    }
    else
    {
        // A refused arm or keep is answered by what the client does next.
        processor.clearTakeMessage();
    }

    const auto link = client.getLastLink();
    if (processor.takeNewListenLink (link))
    {
        juce::SystemClipboard::copyTextToClipboard (link);
        client.openStudioInBrowser (EditorRules::linkCode (link));
    }

    repaint();
}

void KestrelixEditor::promptNameThenGoLive()
{
    if (isLive() || nameEditor != nullptr)
        return;
    goLiveAfterName = true;
    beginNameEdit();
}

void KestrelixEditor::beginNameEdit()
{
    if (nameEditor != nullptr)
        return;

    auto box = std::make_unique<juce::TextEditor>();
    ui::configureBoardFieldEditor (*box, fonts);
    box->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    box->setColour (juce::TextEditor::textColourId, palette::ink);
    box->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    box->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    box->setColour (juce::CaretComponent::caretColourId, palette::blue);
    box->setText (processor.displayTakeName(), false);
    box->setInputRestrictions (80);
    box->setSelectAllWhenFocused (true);
    box->onReturnKey = [this]
    { endNameEdit (true); };
    box->onEscapeKey = [this]
    { endNameEdit (false); };
    box->onFocusLost = [this]
    { endNameEdit (true); };
    box->setBounds (EditorRules::nameBoxBounds (nameRect, getLocalBounds()));

    nameEditor = std::move (box);
    addAndMakeVisible (*nameEditor);
    nameEditor->grabKeyboardFocus();
    repaint();
}

void KestrelixEditor::endNameEdit (bool commit)
{
    if (nameEditor == nullptr)
        return;

    // A name typed into a box the gate has replaced is never stored, nor
    // does it start sharing.
    commit = commit && ! gateShown();
    const auto text = nameEditor->getText();
    // The call may come from the box's own key or focus handler, so the box
    // is deleted later; hiding it must not call back in here.
    std::shared_ptr<juce::TextEditor> box (nameEditor.release());
    box->onReturnKey = nullptr;
    box->onEscapeKey = nullptr;
    box->onFocusLost = nullptr;
    box->setVisible (false);
    removeChildComponent (box.get());
    juce::MessageManager::callAsync ([box] {});

    if (commit)
    {
        processor.setSenderName (text);
        if (goLiveAfterName)
        {
            goLiveAfterName = false;
            processor.startSharing();
            copyToClipboard (processor.getShareWebLink(), true);
            shareOverlayOpen = true;
            repaint();
        }
    }
    else
    {
        goLiveAfterName = false;
    }
    repaint();
}

void KestrelixEditor::copyToClipboard (const juce::String& text, bool isLink)
{
    juce::SystemClipboard::copyTextToClipboard (text);
    linkCopied = isLink;
    copiedFlashTicks = 30;
}

void KestrelixEditor::openInBrowser (const juce::String& url)
{
    // Our opener starts xdg-open without a shell; JUCE's would build a shell
    // command line from the URL.
    UrlOpener::open (url.toStdString());
}

juce::String KestrelixEditor::shownName() const
{
    return snapshotAccount ? snapshotName : processor.getListenLaterClient().getDisplayName();
}

juce::String KestrelixEditor::shownEmail() const
{
    return snapshotAccount ? snapshotEmail : processor.getListenLaterClient().getEmail();
}

juce::String KestrelixEditor::shownAvatar() const
{
    return snapshotAccount ? juce::String() : processor.getListenLaterClient().getAvatar();
}

EditorRules::StatusInputs KestrelixEditor::statusInputs() const
{
    auto& client = processor.getListenLaterClient();
    const auto& recorder = processor.getTakeRecorder();
    EditorRules::StatusInputs in;
    in.state = client.getState();
    in.uploadProgress = client.getUploadProgress();
    in.clientMessage = client.getStatusMessage();
    in.takeMessage = processor.getTakeMessage();
    in.goLiveAfterSignIn = goLiveAfterSignIn;
    in.armAfterSignIn = armAfterSignIn;
    in.takeRecording = recorder.getState() == TakeRecorder::State::Recording;
    in.takeArmed = recorder.getState() == TakeRecorder::State::Armed;
    in.takeWritten = recorder.getFramesWritten();
    in.takeSampleRate = recorder.getSampleRate();
    in.snapshotState = snapshotState;
    return in;
}
} // namespace kestrelix
