// The panel's two layers (the account pop-up and the download confirmation)
// against the screens under them: sequences of clicks through the panel's own
// mouse handlers, each checked for what the user would see happen. Also the
// upload percentage, the header drag's threshold and the slow-paint trace.
#include "helper/HelperPanel.h"
#include "helper/Trace.h"

#include "tests/gui/helper/PanelTestSupport.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <X11/Xlib.h>
// Xlib names its event types as macros; the tests use JUCE's KeyPress.
#undef KeyPress

using kestrelix::HelperPanel;
using kestrelix::test::pumpUntil;

namespace
{
// JUCE looks the window manager's atoms up, without making them, when it
// first talks to the display; a bare Xvfb has none until a client makes them,
// and a desktop window then fails to map. Made before main, so before JUCE.
// Kept open for the whole run (the server forgets its atoms when its last
// client leaves) and reachable from here, so the leak checker knows it is held.
Display* const windowManagerAtomsDisplay = []
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return display;
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (display, name, False);
    return display;
}();

// Signed in with a file staged (its upload refused at once by a closed port)
// and a bounce folder set.
class LayerRig : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("layers");
        folder.createDirectory();
        ::setenv ("KESTRELIX_SERVICE_HOST", "127.0.0.1:9", 1);
        ::setenv ("KESTRELIX_UPLOAD_URL", "http://127.0.0.1:9/api/upload", 1);
        ::unsetenv ("KX_HELPER_SNAP_FACE");

        // A stale row that opened the studio must not start a real browser.
        const auto bin = folder.getChildFile ("bin");
        bin.createDirectory();
        const auto opener = bin.getChildFile ("xdg-open");
        opener.replaceWithText ("#!/bin/sh\nexit 0\n");
        opener.setExecutePermission (true);
        static const juce::String originalPath = std::getenv ("PATH");
        ::setenv ("PATH", (bin.getFullPathName() + ":" + originalPath).toRawUTF8(), 1);

        settings = std::make_unique<kestrelix::SettingsFile> (folder.getChildFile ("cfg"));
        settings->write ([] (auto& v)
                         { v["listenLaterToken"] = "tok-layer-test"; });
        client = std::make_unique<kestrelix::ListenLaterClient> (*settings);
        window = std::make_unique<kestrelix::test::PanelHost>();
        panel = &window->open (*client);
        panel->folderPath = folder.getFullPathName();
        panel->watching = true;
        panel->onChooseFolder = [this]
        { ++folderChoosers; };
        panel->onBounceDefaults = [] (int, const juce::String&, bool, bool) {};
        panel->stageNow (kestrelix::test::writeTestWav (folder.getChildFile ("take.wav")));
        pumpUntil ([&]
                   { return client->getState() == kestrelix::ClientState::Idle; },
                   5000);
        repaintNow();
    }

    void TearDown() override
    {
        client->cancelSave();
        pumpUntil ([&]
                   { return client->getState() == kestrelix::ClientState::Idle; },
                   5000);
        window.reset();
        client.reset();
        settings.reset();
        folder.deleteRecursively();
    }

    void repaintNow() { kestrelix::test::paintOnce (*panel); }

    juce::MouseEvent event (juce::Point<float> at, juce::Point<float> downAt)
    {
        return kestrelix::test::mouseEventOn (*panel, at, downAt);
    }

    // A pointer that moves to p, presses and releases, as a hand would; then
    // the panel paints what the click changed.
    void click (juce::Point<float> p)
    {
        panel->mouseMove (event (p, p));
        panel->mouseDown (event (p, p));
        panel->mouseUp (event (p, p));
        repaintNow();
    }

    juce::File folder;
    std::unique_ptr<kestrelix::SettingsFile> settings;
    std::unique_ptr<kestrelix::ListenLaterClient> client;
    std::unique_ptr<kestrelix::test::PanelHost> window;
    HelperPanel* panel = nullptr;
    int folderChoosers = 0;
};
} // namespace

namespace
{
// What a hand does next: a click on an element as it is drawn now, or the
// tray menu's "Bounce Folder Settings" (which opens settings from outside).
enum class Step
{
    chip,
    popSettings,
    popSignOut,
    disappearsIn, // the label of the settings screen's default lifetime row
    changeLocation,
    copyLinkToggle,
    downloadsToggle,
    confirmDownloads,
    back,
    traySettings,
};

struct Sequence
{
    const char* name;
    std::vector<Step> steps;
    bool signedIn, staged, settingsShown, copyLink, allowDownload;
    int folderChoosers;
};

void PrintTo (const Sequence& s, std::ostream* os)
{
    *os << s.name;
}

class LayerSequences : public LayerRig,
                       public ::testing::WithParamInterface<Sequence>
{
protected:
    void perform (Step step)
    {
        auto centre = [] (const juce::Rectangle<float>& r)
        {
            EXPECT_FALSE (r.isEmpty());
            return r.getCentre();
        };
        switch (step)
        {
            case Step::chip:
                return click (centre (panel->chipRect));
            case Step::popSettings:
                return click (centre (panel->popSettingsRect));
            case Step::popSignOut:
                return click (centre (panel->popSignOutRect));
            case Step::disappearsIn:
                return click ({ panel->defaultExpiryRect.getX() - 50.0f, panel->defaultExpiryRect.getY() + 8.0f });
            case Step::changeLocation:
                return click (centre (panel->changeFolderRect).translated (0.0f, -8.0f));
            case Step::copyLinkToggle:
                return click (centre (panel->copyLinkToggleRect));
            case Step::downloadsToggle:
                return click (centre (panel->downloadToggleRect));
            case Step::confirmDownloads:
                return click (centre (panel->dlConfirmRect));
            case Step::back:
                return click (centre (panel->backLinkRect));
            case Step::traySettings:
                panel->settingsOpen = true;
                panel->accountPopOpen = false;
                panel->repaint();
                return repaintNow();
        }
    }
};

TEST_P (LayerSequences, AClickGoesToWhatIsDrawn)
{
    const auto& c = GetParam();
    const auto staged = panel->stagedFile;
    for (const auto step : c.steps)
        perform (step);

    EXPECT_EQ (panel->signedIn(), c.signedIn);
    EXPECT_EQ (panel->stagedFile == staged, c.staged);
    EXPECT_EQ (panel->settingsOpen, c.settingsShown);
    EXPECT_EQ (panel->settingsCopyLink, c.copyLink);
    EXPECT_EQ (panel->allowDownload, c.allowDownload);
    EXPECT_EQ (folderChoosers, c.folderChoosers);
    // Every sequence ends with its layers closed: none is left open undrawn.
    EXPECT_FALSE (panel->accountPopOpen);
    EXPECT_FALSE (panel->dlConfirmOpen);
}

using S = Step;
INSTANTIATE_TEST_SUITE_P (
    Panel, LayerSequences,
    ::testing::Values (
        // The plain uses of both layers, so that the checks above can see each change.
        Sequence { "pop-up, sign out", { S::chip, S::popSignOut }, false, false, false, false, false, 0 },
        Sequence { "pop-up, settings, change location", { S::chip, S::popSettings, S::changeLocation }, true, true, true, false, false, 1 },
        Sequence { "confirmation, allow", { S::downloadsToggle, S::confirmDownloads }, true, true, false, false, true, 0 },
        // The chip on the settings screen draws no pop-up: its rows must not take the clicks.
        Sequence { "settings from the pop-up, chip, disappears in",
                   { S::chip, S::popSettings, S::chip, S::disappearsIn },
                   true,
                   true,
                   true,
                   false,
                   false,
                   0 },
        Sequence { "settings from the pop-up, chip, change location",
                   { S::chip, S::popSettings, S::chip, S::changeLocation },
                   true,
                   true,
                   true,
                   false,
                   false,
                   1 },
        Sequence { "settings from the pop-up, chip, back", { S::chip, S::popSettings, S::chip, S::back }, true, true, false, false, false, 0 },
        // The tray's settings item over an open confirmation.
        Sequence { "confirmation, tray settings, copy link", { S::downloadsToggle, S::traySettings, S::copyLinkToggle }, true, true, true, true, false, 0 },
        Sequence { "confirmation, tray settings, back", { S::downloadsToggle, S::traySettings, S::back }, true, true, false, false, false, 0 }),
    [] (const ::testing::TestParamInfo<Sequence>& param)
    {
        std::string name;
        for (const char* p = param.param.name; *p != 0; ++p)
            name += std::isalnum ((unsigned char) *p) ? *p : '_';
        return name;
    });

// While the confirmation is up, the field it dims takes no typing.
TEST_F (LayerRig, TypingUnderTheConfirmationReachesNoField)
{
    ASSERT_NE (windowManagerAtomsDisplay, nullptr);
    window->addToDesktop (0);
    window->setVisible (true);
    panel->titleEditor->grabKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&]
                            { return panel->titleEditor->hasKeyboardFocus (false); },
                            3000));
    const auto before = panel->titleEditor->getText();

    click (panel->downloadToggleRect.getCentre());
    ASSERT_TRUE (panel->dlConfirmOpen);
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);
    for (const auto key : { 'z', 'q' })
        peer->handleKeyPress (juce::KeyPress ((int) key, juce::ModifierKeys(), (juce::juce_wchar) key));
    EXPECT_EQ (panel->titleEditor->getText(), before);

    // Closed again, the field is the user's as before.
    click (panel->dlCancelRect.getCentre());
    ASSERT_FALSE (panel->dlConfirmOpen);
    panel->titleEditor->grabKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&]
                            { return panel->titleEditor->hasKeyboardFocus (false); },
                            3000));
    panel->titleEditor->moveCaretToEnd();
    peer->handleKeyPress (juce::KeyPress ('z', juce::ModifierKeys(), 'z'));
    EXPECT_EQ (panel->titleEditor->getText(), before + "z");
}

// Halves round up, as on the Sender's status line.
TEST (HelperPanelPercent, HalvesRoundUp)
{
    struct Case
    {
        float progress;
        int percent;
    };
    for (const auto c : { Case { 0.0f, 0 }, Case { 0.125f, 13 }, Case { 0.375f, 38 }, Case { 0.625f, 63 },
                          Case { 0.554f, 55 }, Case { 0.996f, 100 }, Case { 1.0f, 100 }, Case { 1.5f, 100 } })
        EXPECT_EQ (HelperPanel::uploadPercent (c.progress), c.percent) << c.progress;
}

// A header drag moves the window at once; only a move of more than 3 pixels,
// measured exactly, stops the release from being a click.
TEST_F (LayerRig, HeaderDragThresholdIsTheExactDistance)
{
    const auto chip = panel->chipRect;
    ASSERT_FALSE (chip.isEmpty());
    int moved = 0;
    panel->onMoved = [&]
    { ++moved; };
    struct Case
    {
        float dx, dy;
        bool isClick;
    };
    for (const auto c : { Case { 3.0f, 0.0f, true }, Case { 3.4f, 0.0f, false }, Case { 2.4f, 2.4f, false },
                          Case { 2.0f, 2.0f, true } })
    {
        panel->accountPopOpen = false;
        moved = 0;
        const juce::Point<float> down (chip.getX() - c.dx / 2.0f - 0.5f, chip.getCentreY() - c.dy / 2.0f);
        const juce::Point<float> up (down.x + c.dx, down.y + c.dy);
        panel->mouseDown (event (down, down));
        ASSERT_TRUE (panel->draggingWindow);
        panel->mouseDrag (event (up, down));
        panel->mouseUp (event (up, down));
        EXPECT_EQ (panel->accountPopOpen, c.isClick) << c.dx << "," << c.dy;
        EXPECT_EQ (moved, c.isClick ? 0 : 1) << c.dx << "," << c.dy;
        repaintNow();
    }
}

double steppedMs = 0.0;

// The slow-paint line counts the pop-ups drawn over the fields too. The clock
// steps on every reading, so each timed phase shows as time spent.
TEST_F (LayerRig, PopUpPaintTimeCountsInTheSlowPaintLine)
{
    const auto trace = folder.getChildFile ("trace.txt");
    kxtrace::open (trace);
    ASSERT_TRUE (kxtrace::on);
    const auto realClock = HelperPanel::paintClock;
    HelperPanel::paintClock = []
    { return steppedMs += 7.0; };

    auto lastSlowPaint = [&]
    {
        juce::String line;
        for (const auto& l : juce::StringArray::fromLines (trace.loadFileAsString()))
            if (l.contains ("slow paint "))
                line = l;
        return line;
    };
    struct Timing
    {
        double total, body;
    };
    auto paintOnce = [&]
    {
        repaintNow();
        const auto line = lastSlowPaint();
        EXPECT_TRUE (line.isNotEmpty());
        return Timing { line.fromFirstOccurrenceOf ("slow paint ", false, false).getDoubleValue(),
                        line.fromLastOccurrenceOf ("body ", false, false).getDoubleValue() };
    };

    const auto plain = paintOnce();
    panel->accountPopOpen = true;
    const auto withPopUp = paintOnce();
    panel->accountPopOpen = false;
    panel->dlConfirmOpen = true;
    const auto withConfirmation = paintOnce();

    HelperPanel::paintClock = realClock;
    kxtrace::on = false;

    for (const auto& layered : { withPopUp, withConfirmation })
    {
        EXPECT_GT (layered.body, plain.body);
        EXPECT_GT (layered.total, plain.total);
    }
}
} // namespace
