// The panel's state and its staging and upload flow.
#include "HelperPanel.h"

#include "AuditionEngine.h"
#include "BounceWatcher.h"
#include "ExpiryChoices.h"
#include "Trace.h"

#include <sys/stat.h>

#include <cstdlib>

namespace kestrelix
{
namespace
{
    // Only a regular file with bytes in it can be read and uploaded: a FIFO
    // named like a bounce would block the reader and the upload for good.
    bool isStageable (const juce::File& file)
    {
        // Zero-initialised, so no field is read uninitialised if stat fails.
        struct stat info
        {
        };
        // stat follows symbolic links, so a link to a non-empty regular file is accepted; a FIFO,
        // a directory or a zero-byte file is refused.
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) && info.st_size > 0;
    }

    // How long a quit waits for the audition's reader and device jobs.
    constexpr int auditionQuitWaitMs = 3000;
} // namespace

// The title field has no length limit, the message is capped at 140 characters, and both PIN
// fields accept four digits. Any edit to the settings PIN is pushed through onBounceDefaults
// immediately.
HelperPanel::HelperPanel (ListenLaterClient& c) : client (c)
{
    titleEditor = std::make_unique<juce::TextEditor>();
    messageEditor = std::make_unique<juce::TextEditor>();
    pinEditor = std::make_unique<juce::TextEditor>();
    settingsPinEditor = std::make_unique<juce::TextEditor>();
    setUpEditor (*titleEditor, 0, {});
    setUpEditor (*messageEditor, 140, {});
    setUpEditor (*pinEditor, 4, "0123456789");
    setUpEditor (*settingsPinEditor, 4, "0123456789");

    titleEditor->setFont (fonts.fig (fonts.medium, 15.5f));
    auto pinFont = fonts.fig (fonts.regular, 14.0f);
    pinFont.setExtraKerningFactor (0.0f);
    pinEditor->setFont (pinFont);
    settingsPinEditor->setFont (pinFont);
    titleEditor->setIndents (13, 4);
    messageEditor->setIndents (13, 4);
    pinEditor->setIndents (11, 4);
    settingsPinEditor->setIndents (10, 4);
    settingsPinEditor->setVisible (false);
    settingsPinEditor->onTextChange = [this]
    { pushBounceDefaults(); };

    menuLook = std::make_unique<juce::LookAndFeel_V4>();
    menuLook->setColour (juce::PopupMenu::backgroundColourId, ui::palette::card);
    menuLook->setColour (juce::PopupMenu::textColourId, ui::palette::ink);
    menuLook->setColour (juce::PopupMenu::highlightedBackgroundColourId, ui::palette::blue);
    menuLook->setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::white);

    setOpaque (false);
    // The engine is shared so that audition jobs still running can keep it alive; the thumbnail
    // draws on the engine's formats and cache.
    audio = std::make_shared<AuditionEngine>();
    thumbnail = std::make_unique<juce::AudioThumbnail> (512, audio->formats, audio->thumbnails);

    setSize (388, 656);

    if (const char* face = std::getenv ("KX_HELPER_SNAP_FACE"))
        applyFace (juce::String::fromUTF8 (face));

    // At 15 Hz, timerCallback runs about every 67 ms, which sets the pace of the tick counters
    // below.
    startTimerHz (15);
    client.refreshIdentity();
}

HelperPanel::~HelperPanel()
{
    // The timer is stopped first so that no tick starts an upload or resizes the window during
    // teardown.
    stopTimer();
    stopAudition();
    // Reader and device threads still running hold the engine, so the device
    // manager never goes while one of them is inside it. They get a moment to
    // end here; one stalled on a hung mount or device keeps the engine and
    // closes it when it ends, and the quit (a logout too) goes on meanwhile.
    audio->waitForJobs (auditionQuitWaitMs);
    if (deviceOpen)
    {
        // The callback is removed before the source is cleared, so the device does not call into
        // the player while it is being emptied.
        audio->devices.removeAudioCallback (&audio->player);
        audio->player.setSource (nullptr);
        deviceOpen = false;
    }
    thumbnail.reset();
}

// A maxLength of 0 means no limit and an empty `allowed` accepts any character; a password
// character of 0 shows the text as typed.
void HelperPanel::setUpEditor (juce::TextEditor& editor, int maxLength, const juce::String& allowed)
{
    editor.setMultiLine (false);
    editor.setPasswordCharacter (0);
    editor.setFont (fonts.fig (fonts.regular, 14.5f));
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::textColourId, ui::palette::inkValue);
    editor.setColour (juce::CaretComponent::caretColourId, ui::palette::blue);
    editor.setInputRestrictions (maxLength, allowed);
    editor.setJustification (juce::Justification::centredLeft);
    editor.setIndents (12, 4);
    editor.setBorder ({});
    addAndMakeVisible (editor);
}

//==============================================================================
bool HelperPanel::signedIn() const
{
    return client.storedToken().isNotEmpty();
}

bool HelperPanel::holdsStagedOrReady() const
{
    // A ready screen counts even when the staged file has since been removed.
    return stagedFile.existsAsFile() || ready;
}

void HelperPanel::setDefaultPin (const juce::String& pin)
{
    settingsPinEditor->setText (pin, juce::dontSendNotification);
}

bool HelperPanel::isAccepted (const juce::String& path)
{
    // The extension is lowercased, so "Mix.WAV" is accepted; anything that is not lossless is
    // accepted only when lossyOf names a format for it.
    const auto ext = juce::File (path).getFileExtension().toLowerCase();
    if (ext == ".wav" || ext == ".aif" || ext == ".aiff" || ext == ".flac")
        return true;
    return BounceWatcher::lossyOf (juce::File (path)).isNotEmpty();
}

//==============================================================================
bool HelperPanel::isInterestedInFileDrag (const juce::StringArray& files)
{
    // A drag of several files is refused before it can hover.
    return files.size() == 1;
}

void HelperPanel::fileDragEnter (const juce::StringArray&, int, int)
{
    dragHover = true;
    repaint();
}

void HelperPanel::fileDragExit (const juce::StringArray&)
{
    dragHover = false;
    repaint();
}

void HelperPanel::filesDropped (const juce::StringArray& files, int, int)
{
    dragHover = false;
    if (files.size() == 1)
    {
        if (isAccepted (files[0]))
            stage (juce::File (files[0]));
        else
            statusLine = "tessane takes wav, aiff, flac or mp3.";
    }
    repaint();
}

void HelperPanel::chooseFile()
{
    // The chooser is kept in a member so that it outlives launchAsync; the SafePointer skips
    // staging when the panel is gone before the pick.
    fileChooser = std::make_unique<juce::FileChooser> ("choose a bounce", juce::File(),
                                                       "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.m4a;*.aac");
    juce::Component::SafePointer<HelperPanel> safe (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [safe] (const juce::FileChooser& fc)
                              {
                                  const auto picked = fc.getResult();
                                  if (safe != nullptr && picked.existsAsFile())
                                      safe->stage (picked);
                              });
}

// Lossless files are staged at once. For a lossy file a dialog asks first: "Yes" stages it, and
// "No" reopens the chooser for a better file.
void HelperPanel::stage (const juce::File& file)
{
    const auto lossy = BounceWatcher::lossyOf (file);
    if (lossy.isEmpty())
    {
        stageNow (file);
        return;
    }

    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::NoIcon)
                             .withTitle ("you're uploading an " + lossy)
                             .withMessage ("it's not 2010, do you have a better quality file, or shall we just go "
                                           "with this?")
                             .withButton ("Yes")
                             .withButton ("No");
    juce::Component::SafePointer<HelperPanel> safe (this);
    juce::AlertWindow::showAsync (options, [safe, file] (int result)
                                  {
        if (safe == nullptr)
            return;
        if (result == 1)
            safe->stageNow (file);
        else
            safe->chooseFile(); });
}

void HelperPanel::stageNow (const juce::File& file)
{
    const kxtrace::Span span ("stageNow(" + file.getFileName() + " "
                              + juce::String (file.getSize() / 1024) + "kb)");

    // Staging a file completes the introduction as if it had been finished, calling both the seen
    // and the done callbacks, unlike endIntro(false).
    if (introBeat >= 1)
    {
        introBeat = 0;
        if (onIntroSeen)
            onIntroSeen();
        if (onIntroDone)
            onIntroDone();
        repaint();
    }

    if (file.getSize() > client.getMaxFileBytes())
    {
        // The limit is shown in whole megabytes by integer division, so a 524288000-byte limit
        // reads "500 mb".
        statusLine = "that file is over " + juce::String (client.getMaxFileBytes() / 1048576) + " mb.";
        repaint();
        return;
    }
    if (! isStageable (file))
    {
        statusLine = "tessane takes wav, aiff, flac or mp3.";
        repaint();
        return;
    }

    statusLine = {};
    // A cancel tapped before this file was chosen was for the one before it.
    cancelRequested = false;
    // A save still running for the previous file is cancelled unless its edits were already sent.
    if (client.getState() == ClientState::Saving && ! editsSent)
        client.cancelSave();
    client.clearResult();

    stagedFile = file;
    ready = editsSent = allowDownload = dlConfirmOpen = false;
    loadAudition (file);

    titleEditor->setText (file.getFileNameWithoutExtension(), juce::dontSendNotification);
    titleEditor->setCaretPosition (0);
    messageEditor->clear();
    pinEditor->clear();
    for (auto* editor : { titleEditor.get(), messageEditor.get(), pinEditor.get() })
        editor->setEnabled (true);

    // When the user is signed out or the client is busy, the upload waits; timerCallback starts it
    // once both conditions clear.
    if (! signedIn() || ! clientIdle())
        pendingUpload = true;
    else
        startUpload();
    repaint();
}

void HelperPanel::startUpload()
{
    const kxtrace::Span span ("startUpload");
    // The index is clamped to the four rows, so 7 uses row 3 (burn after one play) and -1 uses row
    // 0.
    const auto& row = kExpiry[(size_t) juce::jlimit (0, 3, expiryIdx)];
    client.uploadFile (stagedFile, titleEditor->getText().trim(), row.days, pinEditor->getText().trim(),
                       messageEditor->getText().trim(), row.burn, allowDownload);
}

bool HelperPanel::canGo() const
{
    return (client.getLastLink().isNotEmpty() || snapFace) && ! editsSent && clientIdle();
}

// An empty title falls back to the file name. A burn link sends 0 days, and a PIN is enabled only
// when one was typed.
void HelperPanel::goTap()
{
    auto title = titleEditor->getText().trim();
    if (title.isEmpty())
        title = stagedFile.getFileNameWithoutExtension();
    const auto message = messageEditor->getText().trim();
    const auto pin = pinEditor->getText().trim();
    const auto& row = kExpiry[(size_t) juce::jlimit (0, 3, expiryIdx)];
    // An edit that never starts (no link token to edit by) is not applied:
    // the staging screen stays with the client's message. The debug face has
    // no link at all and goes on to its ready screen.
    editsSent = client.applyLinkEdits (title, message, pin, pin.isNotEmpty(), row.burn ? 0 : row.days, row.burn,
                                       allowDownload)
                || snapFace;
    repaint();
}

void HelperPanel::enterReady()
{
    ready = true;
    for (auto* editor : { titleEditor.get(), messageEditor.get(), pinEditor.get() })
        editor->setEnabled (false);
    juce::SystemClipboard::copyTextToClipboard (client.getLastLink());
    // At the 15 Hz tick, 30 ticks keep the "copied" flash on screen for about two seconds.
    copiedFlashTicks = 30;
}

void HelperPanel::resetAll()
{
    stopAudition();
    thumbnail->clear();
    client.clearResult();
    stagedFile = juce::File();
    editsSent = pendingUpload = ready = allowDownload = dlConfirmOpen = false;
    statusLine = {};
    for (auto* editor : { titleEditor.get(), messageEditor.get(), pinEditor.get() })
    {
        editor->clear();
        editor->setEnabled (true);
    }
    // Row 2 of kExpiry is the seven-day lifetime.
    expiryIdx = 2;
}

// Does nothing when no introduction is showing; onIntroDone runs only when the user chose to set
// up.
void HelperPanel::endIntro (bool setUp)
{
    if (introBeat == 0)
        return;
    introBeat = 0;
    if (onIntroSeen)
        onIntroSeen();
    if (setUp && onIntroDone)
        onIntroDone();
    repaint();
}

void HelperPanel::pushBounceDefaults()
{
    if (onBounceDefaults)
        onBounceDefaults (settingsExpiryIdx, settingsPinEditor != nullptr ? settingsPinEditor->getText() : juce::String(),
                          settingsDownload, settingsCopyLink);
}

void HelperPanel::fitWindow()
{
    // Only the enclosing window is resized, and only when its height differs; the width stays at
    // 388.
    if (auto* top = getTopLevelComponent(); top != this && top->getHeight() != desiredH())
        top->setSize (388, desiredH());
}

void HelperPanel::timerCallback()
{
    if (copiedFlashTicks > 0)
        --copiedFlashTicks;

    fitWindow();

    const bool idle = clientIdle();
    // The order matters: a waiting upload starts first; a cancel clears the staged file only once
    // the client is idle; sent edits lead to the ready screen only when the client left no status
    // message.
    if (pendingUpload && signedIn() && idle)
    {
        pendingUpload = false;
        startUpload();
    }
    if (idle && cancelRequested)
    {
        cancelRequested = false;
        stagedFile = juce::File();
        client.clearResult();
    }
    if (idle && editsSent)
    {
        editsSent = false;
        if (client.getStatusMessage().isEmpty())
            enterReady();
    }
    repaint();
}
} // namespace kestrelix
