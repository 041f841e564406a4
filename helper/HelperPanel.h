#pragma once

#include "PanelHook.h"

#include "common/account/ListenLaterClient.h"
#include "common/ui/Kit.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

namespace kestrelix
{
class AuditionEngine;

// The helper's only view: introduction, settings, signed out, the idle drop
// zone and the staging screen where a file is uploaded at once, auditioned,
// given its link options and turned into a copied listen link. Draws itself;
// painting is split by screen over the HelperPanel*.cpp files. Message thread
// only, except where a method says otherwise.
class HelperPanel : public PanelHook,
                    public juce::FileDragAndDropTarget,
                    private juce::Timer
{
public:
    explicit HelperPanel (ListenLaterClient& client);
    ~HelperPanel() override;

    // PanelHook
    int desiredH() const override;
    void stopAudition() override;
    bool holdsStagedOrReady() const override;
    void setDefaultPin (const juce::String& pin) override;

    // A path the panel stages: an audio extension it knows (lossy ones too).
    static bool isAccepted (const juce::String& path);
    // Asks about a lossy file first, then stages.
    void stage (const juce::File& file);
    // Stages without asking: a regular, non-empty file within the size limit.
    void stageNow (const juce::File& file);
    void chooseFile();
    void startUpload();
    bool canGo() const;
    void goTap();
    void enterReady();
    void resetAll();
    void endIntro (bool setUp);
    void pushBounceDefaults();

    // Scripted screenshot run: stage, fill, shoot three times, then done.
    void debugAutoRun (const juce::File& file, const juce::String& prefix, std::function<void()> done);
    // Runs then once predicate holds or seconds have passed, polling every 150 ms.
    void pollThen (std::function<bool()> predicate, int seconds, std::function<void()> then);
    // Writes a 2x PNG of the panel to path (errors ignored).
    void shoot (const juce::String& path);
    // Applies a debug face by name; unknown names change nothing.
    void applyFace (const juce::String& face);

    // The whole percent shown for an upload progress of 0 to 1.
    static int uploadPercent (float progress);
    // "m:ss" of a length in seconds; negative, NaN or infinite give 0:00.
    static juce::String fmtTime (double seconds);
    // The format line under the play button.
    juce::String specLine() const;

    // juce::Component
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    // juce::FileDragAndDropTarget
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // Gives the window the height of the current screen.
    void fitWindow();
    // One panel tick (15 Hz): flash, window height, pending upload, cancel, edits.
    void timerCallback() override;

    // Audition
    void loadAudition (const juce::File& file);
    void togglePlay();
    // A click at x on the waveform; false when there is nothing to seek.
    bool seekTo (float x);

    // Phase durations of the last paint in ms: shadow, panel, header, body.
    struct Sections
    {
        double shadow = 0, panel = 0, header = 0, body = 0;
    };
    static Sections& sections();
    // The milliseconds the paint timing reads; tests put a clock of their own here.
    static double (*paintClock)();

    // Times one paint; reports a paint over 20 ms to the trace.
    class PaintTimer
    {
    public:
        explicit PaintTimer (double startMs) : start (startMs) {}
        ~PaintTimer();
        // The trace line for a paint of totalMs, empty when it is not slow.
        static juce::String slowLine (double totalMs, const Sections& s);

    private:
        double start;
    };

    class Poll;

    //==============================================================================
    // State (message thread). Public for the application and the tests.
    ListenLaterClient& client;
    ui::Fonts fonts;
    std::unique_ptr<juce::TextEditor> titleEditor, messageEditor, pinEditor, settingsPinEditor;
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unique_ptr<juce::LookAndFeel_V4> menuLook;

    juce::File stagedFile;
    int expiryIdx = 2;
    bool allowDownload = false;
    bool dlConfirmOpen = false, dlConfirmTarget = false;
    bool pendingUpload = false, ready = false, editsSent = false, cancelRequested = false;
    bool dragHover = false;
    bool snapFace = false, snapLongTitle = false;
    int copiedFlashTicks = 0;
    juce::String statusLine, kindLabel;
    double sampleRate = 0;
    int bitsPerSample = 0;
    juce::ComponentDragger dragger;
    bool draggingWindow = false, dragMoved = false;
    bool deviceOpen = false, deviceOpening = false;

    // Hit rectangles, rewritten by every paint.
    juce::Rectangle<float> headerRect, closeRect, introNextRect, introSetUpRect, introLaterRect, folderSetUpRect,
        changeFolderRect, stopWatchingRect, defaultExpiryRect, downloadsToggleRect, copyLinkToggleRect, dropRect,
        statusRect, expiryRect, downloadToggleRect, dlBoxRect, dlConfirmRect, dlCancelRect, getLinkRect,
        sendAnotherRect, studioLinkRect, signInRect, chipRect, popStudioRect, popSettingsRect, popSignOutRect,
        backLinkRect, shareRect, waveRect, playRect, titleRect, messageRect, expiryLabelRect, pinLabelRect, pinRect,
        downloadLabelRect, downloadStateRect;

    bool closeHover = false, introNextHover = false, introSetUpHover = false, introLaterHover = false,
         getLinkHover = false, expiryHover = false, studioLinkHover = false, sendAnotherHover = false,
         signInHover = false, chipHover = false, backLinkHover = false, shareHover = false, playHover = false,
         statusHover = false, popStudioHover = false, popSignOutHover = false, popSettingsHover = false,
         folderSetUpHover = false, changeFolderHover = false, stopWatchingHover = false,
         defaultExpiryHover = false, downloadsToggleHover = false, copyLinkToggleHover = false,
         downloadToggleHover = false, dlConfirmHover = false, dlCancelHover = false;

    // Audition (the engine owns what its threads use).
    std::shared_ptr<AuditionEngine> audio;
    std::unique_ptr<juce::AudioThumbnail> thumbnail;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    // Counts audition loads and stops: a reader job wires its reader only
    // while it is still the latest (the same file may be staged twice).
    juce::uint32 auditionLoad = 0;

    bool signedIn() const;
    bool clientIdle() const { return client.getState() == ClientState::Idle; }

private:
    // Painting
    void paintIntro (juce::Graphics& g, juce::Rectangle<float> card, float x, float w);
    void paintSettings (juce::Graphics& g, juce::Rectangle<float> card, float x, float w);
    void paintSettingsFolder (juce::Graphics& g, float x, float y, float w);
    void paintSettingsDefaults (juce::Graphics& g, float x, float y2, float w);
    void paintSignedOut (juce::Graphics& g, juce::Rectangle<float> card, float x, float w);
    void paintIdle (juce::Graphics& g, juce::Rectangle<float> card, float x, float w);
    void drawDropZone (juce::Graphics& g, juce::Rectangle<float> r, bool large);
    void paintStaging (juce::Graphics& g, juce::Rectangle<float> card, float x, float w, float right);
    void paintWave (juce::Graphics& g);
    void paintStatus (juce::Graphics& g);
    void paintFields (juce::Graphics& g);
    void paintBottom (juce::Graphics& g, float x, float w);
    void paintPop (juce::Graphics& g, juce::Rectangle<float> card);
    void paintDlConfirm (juce::Graphics& g, juce::Rectangle<float> card);
    void paintShadow (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Rectangle<float> card);
    void drawChip (juce::Graphics& g, juce::Rectangle<float> card);
    void drawBackLink (juce::Graphics& g, juce::Rectangle<float> card);
    void drawClose (juce::Graphics& g, juce::Rectangle<float> card);
    void paintAvatar (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& name,
                      const juce::String& email, const juce::String& avatar);
    void layoutFields();
    void hideStagingFields();
    juce::String sizeLine() const;

    // Interaction
    void updateHover (juce::Point<float> p);
    void handleClick (juce::Point<float> p);
    bool handleSettingsClick (juce::Point<float> p);
    bool handleOtherClick (juce::Point<float> p);
    void showExpiryMenu();
    void showSettingsExpiryMenu();
    void showLifetimeMenu (juce::Rectangle<float> from, int ticked, bool staging, std::function<void (int)> chosen);

    // Layers: the account pop-up belongs to the idle and staging screens, the
    // download confirmation to the staging screen until the link is ready. A
    // layer whose screen is not the one shown is closed, so that its old hit
    // rectangles never take a click meant for what is drawn.
    bool screenTakesPopUp() const;
    bool screenTakesConfirmation() const;
    void closeUndrawnLayers();
    void openDownloadConfirmation();

    void setUpEditor (juce::TextEditor& editor, int maxLength, const juce::String& allowed);
    void cancelRunningSave();

    bool overlayScreen = false; // the last paint drew a screen that takes pop-ups
    double paintMs = 0.0;       // what paint itself took, before the children and the pop-ups
    juce::Image shadowImage;
    juce::Rectangle<float> shadowRect;
    float shadowScale = 0.0f;
    ui::AvatarCache avatarCache;

    JUCE_DECLARE_NON_COPYABLE (HelperPanel)
};
} // namespace kestrelix
