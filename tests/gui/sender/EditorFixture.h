/*
 * Gives each Sender editor test its own settings folder, hosts and fake browser through the
 * environment, a processor built once per test, and an editor shown on the desktop. The helpers
 * drive that editor by calling its mouse handlers and timer directly. Clicks, ticks and reopen end
 * with a paint into an off-screen image, because the editor's hit rectangles come from its last
 * paint and the access object reads them. TearDown closes the editor before the processor is
 * released and deletes the folder last.
 */
#pragma once

#include "EditorAccess.h"

#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrelix::test
{
// A Sender processor and its editor on a window of their own under Xvfb,
// with settings in a fresh folder, the service on a closed loopback port and
// the fake browser first on PATH, which logs every URL it is given.
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name; createDirectory then makes it, so each test
        // reads and writes settings in an empty folder.
        folder = juce::File::createTempFile ("sender-editor");
        folder.createDirectory();
        ::setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::setenv ("KESTRELIX_SERVICE_HOST", "127.0.0.1:9", 1);
        ::setenv ("KESTRELIX_SIGNIN_HOST", "127.0.0.1:9", 1);
        browserLog = folder.getChildFile ("browser.log");
        ::setenv ("FAKE_BROWSER_LOG", browserLog.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("FAKE_SERVICE_URL");
        // Static, so PATH is read once, on the first SetUp; later tests put the fake browser
        // folder in front of that first value instead of adding one more copy each time.
        static const juce::String originalPath = std::getenv ("PATH");
        const juce::String browserDir = TESSANE_FAKE_BROWSER_DIR;
        ::setenv ("PATH", (browserDir + ":" + originalPath).toRawUTF8(), 1);
    }

    void TearDown() override
    {
        closeEditor();
        processor.reset();
        folder.deleteRecursively();
    }

    void storeToken (const juce::String& token)
    {
        SettingsFile settings (SettingsFile::defaultFolder());
        settings.write ([&] (SettingsFile::Values& v)
                        { v["listenLaterToken"] = token; });
    }

    void open (bool signedIn = true)
    {
        if (signedIn)
            storeToken ("tok-editor-test-0123456789");
        // The processor is kept across reopen and later opens, so a live share or a recorded take
        // outlasts any one editor window.
        if (processor == nullptr)
        {
            processor = std::make_unique<KestrelixProcessor>();
            processor->prepareToPlay (48000.0, 256);
        }
        reopen();
    }

    void reopen()
    {
        closeEditor();
        // createEditor returns the base type; the cast relies on the Sender processor building a
        // KestrelixEditor.
        editor.reset (static_cast<KestrelixEditor*> (processor->createEditor()));
        editor->addToDesktop (0);
        editor->setVisible (true);
        access = std::make_unique<KestrelixEditorAccess> (*editor);
        paint();
    }

    void closeEditor()
    {
        // The access object refers to the editor, so it goes first; the processor is told about
        // the editor before the editor is destroyed.
        access.reset();
        if (editor != nullptr)
            processor->editorBeingDeleted (editor.get());
        editor.reset();
    }

    // One paint into an image: the hit rectangles follow what was drawn.
    juce::Image paint()
    {
        // Editor-sized and cleared to transparent, so the image holds only what the editor draws.
        juce::Image image (juce::Image::ARGB, KestrelixEditor::width, KestrelixEditor::height, true);
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
        return image;
    }

    void tick()
    {
        editor->timerCallback();
        paint();
    }

    juce::MouseEvent event (juce::Point<float> p) const
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        // The point p is in the editor's coordinates and is also the mouse-down position. The
        // editor is both event and originating component, and the event counts as one click, with
        // no modifiers and zero pressure, orientation, rotation and tilt.
        return juce::MouseEvent (source, p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, editor.get(), editor.get(), now, p, now,
                                 1, false);
    }

    void move (juce::Point<float> p) { editor->mouseMove (event (p)); }

    void click (juce::Point<float> p)
    {
        // A down and an up at one point make a click; the paint after it refreshes the hit
        // rectangles, so the next clickIn sees the screen the click led to.
        editor->mouseDown (event (p));
        editor->mouseUp (event (p));
        paint();
    }

    void clickIn (const juce::Rectangle<float>& r)
    {
        // An empty rectangle means the control is not on screen now. The assert records a fatal
        // failure and returns from clickIn only, so the test body runs on.
        ASSERT_FALSE (r.isEmpty());
        click (r.getCentre());
    }

    // URLs the fake browser was started with so far.
    juce::StringArray openedUrls() const
    {
        juce::StringArray urls;
        // Lines that do not parse as a JSON object are skipped, so a line that is only partly
        // written counts once it is complete.
        for (const auto& line : juce::StringArray::fromLines (browserLog.loadFileAsString()))
            if (auto record = juce::JSON::parse (line); record.isObject())
                urls.add (record["url"].toString());
        return urls;
    }

    // Waits for the fake browser's log to hold count lines.
    bool waitForOpened (int count, int ms = 5000)
    {
        // The log file is read again on every check, so each new launch is seen as soon as its
        // line lands.
        return pumpUntil ([&]
                          { return openedUrls().size() >= count; },
                          ms);
    }

    juce::File folder, browserLog;
    std::unique_ptr<KestrelixProcessor> processor;
    std::unique_ptr<KestrelixEditor> editor;
    std::unique_ptr<KestrelixEditorAccess> access;
};
} // namespace kestrelix::test
