#pragma once

#include "common/account/ListenLaterClient.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace kestrelix
{
// The Sender editor's decisions that need no window: what the status line
// says, how the meters fall, which texts the level line shows, what a click
// on the record button does. The editor feeds them what it reads each tick.
struct EditorRules
{
    // Colour roles of the status line; the editor maps them to the palette.
    enum class Tone
    {
        None,
        Ink,
        InkLabel,
        Amber,
        ArmedRed
    };

    struct StatusLine
    {
        juce::String text; // before lower-casing; empty: nothing is drawn
        Tone tone = Tone::None;
        // The line shows a refused arm or keep, which also shows beside a
        // finished take (no other status does).
        bool isTakeRefusal = false;
    };

    struct StatusInputs
    {
        ClientState state = ClientState::Idle;
        float uploadProgress = 0.0f;
        juce::String clientMessage;
        // Why the processor refused the last arm or keep; empty when it did not.
        juce::String takeMessage;
        bool goLiveAfterSignIn = false;
        bool armAfterSignIn = false;
        bool takeRecording = false;
        bool takeArmed = false;
        uint64_t takeWritten = 0;
        double takeSampleRate = 48000.0;
        // The forced painted state of the screenshot switches, empty when none.
        juce::String snapshotState;
    };

    static StatusLine statusLine (const StatusInputs& in);

    // "live - 1 person listening", "live - 3 people listening".
    static juce::String listenerText (int subscribers);
    // 48000 -> "48 kHz", 44100 -> "44.1 kHz".
    static juce::String rateText (double sampleRate);

    // One tick of the four meters (fast L, fast R, slow L, slow R) with the
    // peaks taken since the last tick.
    static void decayMeters (float levels[4], float peakLeft, float peakRight) noexcept;
    // Meter length of a linear level: square root of it, clamped to 0..1.
    static float meterLevel (float value) noexcept;

    // What a click on the record button does.
    enum class RecordAction
    {
        CancelSave,
        Nothing,
        CancelArm,
        ClearResult,
        Arm,
        SignInThenArm
    };

    static RecordAction recordAction (ClientState state, bool takeRecording, bool takeArmed, bool messageShown,
                                      bool signedIn) noexcept;

    // Upper-cased first character of name, else of email, else "?".
    static juce::String initialOf (const juce::String& name, const juce::String& email);

    // The text after the last "/" of a listen link: the code its studio page edits.
    static juce::String linkCode (const juce::String& link);

    // The share link as the link box shows it: without "https://".
    static juce::String shownShareLink (const juce::String& webLink);

    // Pulse alpha of the live dots at a tick.
    static float pulseAlpha (int tickCount) noexcept;

    // Width of text laid out on one line in font, whitespace included.
    static float textWidth (const juce::Font& font, const juce::String& text);

    // Where the inline name box goes over a name field in an editor of size bounds.
    static juce::Rectangle<int> nameBoxBounds (juce::Rectangle<float> nameRect, juce::Rectangle<int> bounds);
};
} // namespace kestrelix
