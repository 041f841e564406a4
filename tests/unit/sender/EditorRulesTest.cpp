/*
 * These table-driven tests cover EditorRules' pure display and decision functions. statusLine
 * picks one text and tone from StatusInputs by rule order. Other tests cover listener and rate
 * strings, meter decay and scaling, the record button's action, account initials, link formatting,
 * name box bounds and the pulse alpha. Each case starts from a default Inputs or plain arguments,
 * so only what the case sets differs.
 */
#include "sender/EditorRules.h"

#include <gtest/gtest.h>

namespace kestrelix
{
namespace
{
    using Tone = EditorRules::Tone;
    using Inputs = EditorRules::StatusInputs;

    // Each case sets a name for failures, a setter that changes a default Inputs, and the expected
    // text and tone.
    struct StatusCase
    {
        const char* name;
        std::function<void (Inputs&)> set;
        const char* text;
        Tone tone;
    };

    // The rule order the cases expect is as follows. Saving beats any message. A take message
    // beats a client message, and signing in hides both. Taking, arming and recording states come
    // next. snapshotState forces a state only when no real state applies, and its names must match
    // exactly, case included.
    TEST (EditorStatusLine, FirstMatchingRuleGivesTextAndColour)
    {
        // Worked numbers: a progress of 0.554 shows 55%, and 0.125 shows 13% because halves round
        // up. A progress of 0 drops the percentage. The recording time 12.9 s is truncated to 12
        // s, and a zero rate gives 0 s. Only a client message starting with lower-case "recovered"
        // takes InkLabel. Signing in to go live with no arm pending shows nothing at all.
        const StatusCase cases[] = {
            { "nothing", [] (Inputs&) {}, "", Tone::None },
            { "saving at 0", [] (Inputs& i)
              { i.state = ClientState::Saving; },
              "Saving your listen link... tap to cancel", Tone::Ink },
            { "saving at 0.554", [] (Inputs& i)
              { i.state = ClientState::Saving; i.uploadProgress = 0.554f; },
              "Saving your listen link... 55% - tap to cancel", Tone::Ink },
            { "saving rounds halves up", [] (Inputs& i)
              { i.state = ClientState::Saving; i.uploadProgress = 0.125f; },
              "Saving your listen link... 13% - tap to cancel", Tone::Ink },
            { "saving beats a message", [] (Inputs& i)
              { i.state = ClientState::Saving; i.clientMessage = "x"; },
              "Saving your listen link... tap to cancel", Tone::Ink },
            { "client message amber", [] (Inputs& i)
              { i.clientMessage = "Signed in."; },
              "Signed in.", Tone::Amber },
            { "recovered is quiet", [] (Inputs& i)
              { i.clientMessage = "recovered your last save."; },
              "recovered your last save.", Tone::InkLabel },
            { "Recovered is case-sensitive", [] (Inputs& i)
              { i.clientMessage = "Recovered it"; },
              "Recovered it",
              Tone::Amber },
            { "refused keep shows over an old message",
              [] (Inputs& i)
              { i.clientMessage = "Signed in."; i.takeMessage = "Sign in to make a listen link."; },
              "Sign in to make a listen link.", Tone::Amber },
            { "refused arm", [] (Inputs& i)
              { i.takeMessage = "Not enough memory to record a take."; },
              "Not enough memory to record a take.", Tone::Amber },
            { "message hidden while signing in",
              [] (Inputs& i)
              { i.state = ClientState::SigningIn; i.clientMessage = "old"; i.takeMessage = "old"; },
              "Signing in - check your browser", Tone::InkLabel },
            { "signing in to go live says nothing",
              [] (Inputs& i)
              { i.state = ClientState::SigningIn; i.goLiveAfterSignIn = true; },
              "", Tone::None },
            { "signing in to arm",
              [] (Inputs& i)
              { i.state = ClientState::SigningIn; i.goLiveAfterSignIn = true; i.armAfterSignIn = true; },
              "Signing in - check your browser", Tone::InkLabel },
            { "recording truncates seconds",
              [] (Inputs& i)
              { i.takeRecording = true; i.takeWritten = 12.9 * 44100; i.takeSampleRate = 44100; },
              "Recording 12s - press stop in your DAW", Tone::ArmedRed },
            { "recording at no rate", [] (Inputs& i)
              { i.takeRecording = true; i.takeWritten = 100; i.takeSampleRate = 0; },
              "Recording 0s - press stop in your DAW", Tone::ArmedRed },
            { "armed", [] (Inputs& i)
              { i.takeArmed = true; },
              "Recording will start and stop when you press play.",
              Tone::ArmedRed },
            { "forced armed", [] (Inputs& i)
              { i.snapshotState = "armed"; },
              "Recording will start and stop when you press play.", Tone::ArmedRed },
            { "forced recording", [] (Inputs& i)
              { i.snapshotState = "recording"; },
              "Recording 12s - press stop in your DAW", Tone::ArmedRed },
            { "forced uploading", [] (Inputs& i)
              { i.snapshotState = "uploading"; },
              "Saving your listen link... 55% - tap to cancel", Tone::Ink },
            { "forced error", [] (Inputs& i)
              { i.snapshotState = "error"; },
              "couldn't save. try again.", Tone::Amber },
            { "forced signin", [] (Inputs& i)
              { i.snapshotState = "signin"; },
              "Signing in - check your browser",
              Tone::InkLabel },
            { "real state beats forced", [] (Inputs& i)
              { i.takeArmed = true; i.snapshotState = "error"; },
              "Recording will start and stop when you press play.", Tone::ArmedRed },
            { "forced names are exact", [] (Inputs& i)
              { i.snapshotState = "Error"; },
              "", Tone::None },
        };

        for (const auto& c : cases)
        {
            Inputs in;
            c.set (in);
            const auto line = EditorRules::statusLine (in);
            EXPECT_EQ (line.text, juce::String (c.text)) << c.name;
            EXPECT_EQ (line.tone, c.tone) << c.name;
            // isTakeRefusal must be true exactly when a non-empty take message is the text shown.
            // The signing-in case shows other text, so it expects false.
            EXPECT_EQ (line.isTakeRefusal, in.takeMessage.isNotEmpty() && line.text == in.takeMessage) << c.name;
        }
    }

    TEST (EditorLevelLine, ListenersAndRates)
    {
        // Only a count of 1 is singular; 0 takes the plural.
        EXPECT_EQ (EditorRules::listenerText (1), "live - 1 person listening");
        EXPECT_EQ (EditorRules::listenerText (0), "live - 0 people listening");
        EXPECT_EQ (EditorRules::listenerText (7), "live - 7 people listening");
        // The rate is shown in kHz with one decimal and no trailing ".0". For example, 22050 is
        // 22.05, which shows as 22.1.
        EXPECT_EQ (EditorRules::rateText (44100.0), "44.1 kHz");
        EXPECT_EQ (EditorRules::rateText (48000.0), "48 kHz");
        EXPECT_EQ (EditorRules::rateText (96000.0), "96 kHz");
        EXPECT_EQ (EditorRules::rateText (22050.0), "22.1 kHz");
    }

    TEST (EditorMeters, FastAndSlowFallAndPeaksRiseAtOnce)
    {
        // The call fills four slots, 0 and 2 from the first value and 1 and 3 from the second. A
        // larger input replaces a level at once, and otherwise the level falls by a factor on each
        // tick.
        float levels[4] = {};
        EditorRules::decayMeters (levels, 0.8f, 0.4f);
        EXPECT_FLOAT_EQ (levels[0], 0.8f);
        EXPECT_FLOAT_EQ (levels[1], 0.4f);
        EXPECT_FLOAT_EQ (levels[2], 0.8f);
        EXPECT_FLOAT_EQ (levels[3], 0.4f);

        for (int tick = 0; tick < 10; ++tick)
            EditorRules::decayMeters (levels, 0.0f, 0.0f);
        // Slot 0 falls by 0.85 a tick: 0.8 * 0.85^10 is about 0.157. Slot 3 falls by 0.97: 0.4 *
        // 0.97^10 is about 0.295.
        EXPECT_NEAR (levels[0], 0.8f * std::pow (0.85f, 10.0f), 1e-6);
        EXPECT_NEAR (levels[3], 0.4f * std::pow (0.97f, 10.0f), 1e-6);

        // A smaller peak does not pull a falling meter down.
        EditorRules::decayMeters (levels, 0.01f, 0.9f);
        // Slot 2 falls by 0.97 as well, and the 0.01 input is too small to replace it, so this is
        // its eleventh decay. Slot 1 jumps to 0.9 because 0.9 is larger than its level.
        EXPECT_NEAR (levels[2], 0.8f * std::pow (0.97f, 11.0f), 1e-6);
        EXPECT_FLOAT_EQ (levels[1], 0.9f);

        // meterLevel maps 0.25 to 0.5. Negative values and NaN give 0, and values above range give
        // 1.
        EXPECT_FLOAT_EQ (EditorRules::meterLevel (-0.5f), 0.0f);
        EXPECT_FLOAT_EQ (EditorRules::meterLevel (0.25f), 0.5f);
        EXPECT_FLOAT_EQ (EditorRules::meterLevel (4.0f), 1.0f);
        EXPECT_FLOAT_EQ (EditorRules::meterLevel (std::nanf ("")), 0.0f);
    }

    TEST (EditorRecordButton, ActionTable)
    {
        using A = EditorRules::RecordAction;
        struct Case
        {
            ClientState state;
            bool recording, armed, message, signedIn;
            A expected;
        };
        // The expected actions run in this order. Saving always gives CancelSave, and signing in
        // or recording give Nothing. Armed gives CancelArm even when signed out. A shown message
        // gives ClearResult. Otherwise the result is Arm when signed in, or SignInThenArm when
        // not.
        const Case cases[] = {
            { ClientState::Saving, true, true, true, true, A::CancelSave },
            { ClientState::SigningIn, false, true, true, true, A::Nothing },
            { ClientState::Idle, true, false, true, true, A::Nothing },
            { ClientState::Idle, false, true, true, false, A::CancelArm },
            { ClientState::Idle, false, false, true, true, A::ClearResult },
            { ClientState::Idle, false, false, false, true, A::Arm },
            { ClientState::Idle, false, false, false, false, A::SignInThenArm },
        };
        for (const auto& c : cases)
            EXPECT_EQ (EditorRules::recordAction (c.state, c.recording, c.armed, c.message, c.signedIn), c.expected)
                << int (c.state) << c.recording << c.armed << c.message << c.signedIn;
    }

    TEST (EditorAccount, InitialsLinksAndNameBox)
    {
        // The initial is the first letter of the name in upper case. With no name it comes from
        // the email, and with neither it is "?".
        EXPECT_EQ (EditorRules::initialOf ("mara", "x@y"), "M");
        EXPECT_EQ (EditorRules::initialOf ("", "zed@y"), "Z");
        EXPECT_EQ (EditorRules::initialOf ("", ""), "?");

        EXPECT_EQ (EditorRules::linkCode ("https://host.example/l/abc123"), "abc123");
        EXPECT_EQ (EditorRules::linkCode ("nolink"), "nolink");
        EXPECT_EQ (EditorRules::shownShareLink ("https://h.example/s/kvoxa-abcdefgh"), "h.example/s/kvoxa-abcdefgh");

        // The box moves up 4 and is one pixel shorter. It is kept at least 8 pixels inside the
        // parent, so a field spanning the full 452 becomes x 8 and width 436. A field lying
        // outside the parent gives an empty rectangle.
        EXPECT_EQ (EditorRules::nameBoxBounds ({ 20, 70, 412, 29 }, { 0, 0, 452, 478 }), juce::Rectangle<int> (20, 66, 412, 28));
        EXPECT_EQ (EditorRules::nameBoxBounds ({ 0, 70, 452, 29 }, { 0, 0, 452, 478 }), juce::Rectangle<int> (8, 66, 436, 28));
        EXPECT_TRUE (EditorRules::nameBoxBounds ({ 500, 70, 40, 29 }, { 0, 0, 452, 478 }).isEmpty());
    }

    TEST (EditorPulse, SpansItsRangeWithTheDocumentedPeriod)
    {
        float low = 1.0f, high = 0.0f;
        // The 35 ticks are taken to cover at least one full period. Over them, the alpha must
        // reach about 0.6 and 1.0, and it must start at the midpoint of 0.8.
        for (int t = 0; t < 35; ++t)
        {
            low = std::min (low, EditorRules::pulseAlpha (t));
            high = std::max (high, EditorRules::pulseAlpha (t));
        }
        EXPECT_NEAR (low, 0.6f, 0.01f);
        EXPECT_NEAR (high, 1.0f, 0.01f);
        EXPECT_NEAR (EditorRules::pulseAlpha (0), 0.8f, 1e-6f);
    }
} // namespace
} // namespace kestrelix
