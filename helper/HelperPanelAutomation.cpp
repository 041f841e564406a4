// Screenshot automation: debug faces, the scripted upload run and its poll.
#include "HelperPanel.h"
#include "SafeFiles.h"

namespace kestrelix
{
// Polls a predicate every 150 ms until it holds or the deadline passes, then
// runs the continuation once and deletes itself. The continuation holds a
// safe pointer to the panel, so a panel gone meanwhile is never touched.
class HelperPanel::Poll : private juce::Timer
{
public:
    // Created with new and owns itself. The deadline is an absolute value of the millisecond
    // counter.
    Poll (std::function<bool()> p, std::function<void()> t, juce::uint32 d)
        : predicate (std::move (p)), then (std::move (t)), deadline (d)
    {
        startTimer (150);
    }

private:
    void timerCallback() override
    {
        // Keeps waiting while the predicate is false and the deadline is ahead. Once the time is
        // up, the continuation runs anyway.
        if (! predicate() && juce::Time::getMillisecondCounter() < deadline)
            return;
        stopTimer();
        // The continuation is moved out before delete this destroys the member, and it runs after
        // the object is gone, so it may start a new Poll.
        auto next = std::move (then);
        delete this;
        next();
    }

    std::function<bool()> predicate;
    std::function<void()> then;
    juce::uint32 deadline;
};

// When the panel is deleted, the guarded predicate reports true, so the poll ends at its next tick
// instead of waiting out the deadline. The guarded continuation then does nothing. Negative
// seconds clamp to 0, so the continuation runs on the first 150 ms tick; 60 seconds put the
// deadline 60000 ms ahead.
void HelperPanel::pollThen (std::function<bool()> predicate, int seconds, std::function<void()> then)
{
    juce::Component::SafePointer<HelperPanel> safe (this);
    auto guardedPredicate = [safe, predicate = std::move (predicate)]
    { return safe == nullptr || predicate(); };
    auto guardedThen = [safe, then = std::move (then)]
    {
        if (safe != nullptr)
            then();
    };
    new Poll (std::move (guardedPredicate), std::move (guardedThen),
              juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, seconds) * 1000u);
}

void HelperPanel::applyFace (const juce::String& face)
{
    // Each staging face sets snapFace, which desiredH and paint treat like a staged file. These
    // faces also get fixed format values at the end.
    const bool staging = face == "staging" || face == "staging-empty" || face == "staging-long";
    if (face == "staging")
    {
        snapFace = true;
        titleEditor->setText ("night drive (mix 3)", juce::dontSendNotification);
    }
    else if (face == "staging-empty")
        snapFace = true;
    else if (face == "staging-long")
    {
        snapFace = snapLongTitle = true;
        titleEditor->setText ("night drive (mix 3) - extended late version, strings up, vocal down a touch, "
                              "bounced 4 aug for the label",
                              juce::dontSendNotification);
        // Puts the caret at the start so the long title shows its beginning.
        titleEditor->setCaretPosition (0);
    }
    else if (face == "intro1")
        introBeat = 1;
    else if (face == "intro2")
        introBeat = 2;
    else if (face == "settings")
    {
        settingsOpen = snapFace = true;
        folderPath = "/Users/you/Music/Tessane";
        watching = true;
        sentCount = 3;
    }
    else if (face == "settings-empty")
        settingsOpen = snapFace = true;

    if (staging)
    {
        sampleRate = 44100;
        bitsPerSample = 24;
    }
}

// A three-step chain. First it waits 1 s. Then it stages the file, fills the fields and shoots,
// waiting up to 120 s for a link. Then it shoots the details, taps go, waits up to 60 s for ready
// and shoots again. The steps are written in reverse because step2 holds step3 by value.
void HelperPanel::debugAutoRun (const juce::File& file, const juce::String& prefix, std::function<void()> done)
{
    juce::Component::SafePointer<HelperPanel> safe (this);
    auto step3 = [safe, prefix, done]
    {
        if (safe == nullptr)
            return;
        auto& panel = *safe;
        panel.shoot (prefix + "-2-details.png");
        panel.goTap();
        panel.pollThen ([safe]
                        {
            auto* p = safe.getComponent();
            // A non-empty status message also ends the wait, so a failed run still gets its last
            // shot.
            return p == nullptr || p->ready || p->client.getStatusMessage().isNotEmpty(); },
                        60,
                        [safe, prefix, done]
                        {
                            if (auto* p = safe.getComponent())
                                p->shoot (prefix + "-3-ready.png");
                            // done runs even when the panel is gone, so the caller always hears
                            // back.
                            if (done)
                                done();
                        });
    };
    auto step2 = [safe, file, prefix, step3]
    {
        if (safe == nullptr)
            return;
        auto& panel = *safe;
        panel.stage (file);
        panel.titleEditor->setText ("b33 real run", juce::dontSendNotification);
        panel.messageEditor->setText ("typed while uploading", juce::dontSendNotification);
        panel.fitWindow(); // the staging screen's height before its first tick
        panel.shoot (prefix + "-1-uploading.png");
        panel.pollThen ([safe]
                        {
            auto* p = safe.getComponent();
            return p == nullptr || p->client.getLastLink().isNotEmpty() || p->snapFace; },
                        120, step3);
    };
    // The predicate never holds, so this is a plain 1-second delay.
    pollThen ([]
              { return false; },
              1, step2);
}

void HelperPanel::shoot (const juce::String& path)
{
    // Snapshot at scale 2, encoded into memory first; if encoding fails, nothing on disk is
    // touched.
    const auto image = createComponentSnapshot (getLocalBounds(), true, 2.0f);
    juce::MemoryOutputStream bytes (16384);
    if (! juce::PNGImageFormat().writeImageToStream (image, bytes))
        return;
    // The path comes from the environment: never through a link, never over a folder.
    const juce::File file (path);
    // The new file is written only when removeRegularFile reports success.
    if (SafeFiles::removeRegularFile (file))
        SafeFiles::createPrivate (file, bytes.getData(), bytes.getDataSize());
}
} // namespace kestrelix
