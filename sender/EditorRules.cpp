/*
 * Holds the Sender editor's window-free rules. `statusLine` picks the one message with the highest
 * priority from a snapshot of client, take and snapshot-switch state. The remaining functions are
 * pure formatters and small calculations: listener and rate text, meter decay and scaling, the
 * record button's action, initials, link trimming, pulse alpha and name-box placement.
 */
#include "EditorRules.h"

#include <cmath>

namespace kestrelix
{
namespace
{
    // The same signing-in text serves a real sign-in, a pending arm and the forced "signin"
    // snapshot.
    const char* const signingIn = "Signing in - check your browser";
    const char* const armedText = "Recording will start and stop when you press play.";
} // namespace

EditorRules::StatusLine EditorRules::statusLine (const StatusInputs& in)
{
    const auto& forced = in.snapshotState;

    if (in.state == ClientState::Saving)
    {
        // A progress of 0.004 rounds to 0% and shows no percentage; 0.55 shows "55% - tap to
        // cancel".
        const auto percent = std::lround (100.0 * (double) in.uploadProgress);
        juce::String text ("Saving your listen link... ");
        if (percent > 0)
            text << juce::String ((juce::int64) percent) << "% - ";
        return { text + "tap to cancel", Tone::Ink };
    }

    // A refused arm or keep outranks an older client message ("Signed in.")
    // that would otherwise hide it; the editor drops the refusal once the
    // client starts something new, so it never outlives its cause.
    if (in.state == ClientState::Idle && in.takeMessage.isNotEmpty())
        return { in.takeMessage, Tone::Amber, true };

    if (in.state == ClientState::Idle && in.clientMessage.isNotEmpty())
        return { in.clientMessage, in.clientMessage.contains ("recovered") ? Tone::InkLabel : Tone::Amber };

    // A sign-in started for going live shows nothing here. A sign-in started for arming shows the
    // text in any state reached so far.
    if (in.state == ClientState::SigningIn && ! in.goLiveAfterSignIn)
        return { signingIn, Tone::InkLabel };
    if (in.armAfterSignIn)
        return { signingIn, Tone::InkLabel };

    if (in.takeRecording)
    {
        // Truncated to whole seconds: 95000 frames at 48000 Hz show "Recording 1s".
        const auto seconds = in.takeSampleRate > 0.0 ? (juce::int64) ((double) in.takeWritten / in.takeSampleRate) : 0;
        return { "Recording " + juce::String (seconds) + "s - press stop in your DAW", Tone::ArmedRed };
    }
    if (in.takeArmed || forced == "armed")
        return { armedText, Tone::ArmedRed };
    // The forced snapshot states draw fixed sample texts and do not read live values.
    if (forced == "recording")
        return { "Recording 12s - press stop in your DAW", Tone::ArmedRed };
    if (forced == "uploading")
        return { "Saving your listen link... 55% - tap to cancel", Tone::Ink };
    if (forced == "error")
        return { "couldn't save. try again.", Tone::Amber };
    if (forced == "signin")
        return { signingIn, Tone::InkLabel };
    return {};
}

juce::String EditorRules::listenerText (int subscribers)
{
    if (subscribers == 1)
        return "live - 1 person listening";
    // Every count except 1 uses "people", so 0 gives "live - 0 people listening".
    return "live - " + juce::String (subscribers) + " people listening";
}

juce::String EditorRules::rateText (double sampleRate)
{
    const double kilo = sampleRate / 1000.0;
    // Whole kilohertz print without decimals; any other rate prints one decimal, so 88200 gives
    // "88.2 kHz".
    if (kilo == std::floor (kilo))
        return juce::String ((juce::int64) kilo) + " kHz";
    return juce::String (kilo, 1) + " kHz";
}

void EditorRules::decayMeters (float levels[4], float peakLeft, float peakRight) noexcept
{
    const float fall[4] = { 0.85f, 0.85f, 0.97f, 0.97f };
    const float peak[4] = { peakLeft, peakRight, peakLeft, peakRight };
    // A level only falls by its factor when no larger peak arrives. Without new peaks, 1.0 drops
    // to 0.85 on a fast meter and to 0.97 on a slow one after one tick.
    for (int i = 0; i < 4; ++i)
        levels[i] = std::max (levels[i] * fall[i], peak[i]);
}

float EditorRules::meterLevel (float value) noexcept
{
    // Written as a negated comparison so that NaN also gives 0.
    if (! (value >= 0.0f))
        return 0.0f;
    // The square root lifts quiet levels: 0.25 gives a meter length of 0.5.
    return std::sqrt (std::min (1.0f, value));
}

EditorRules::RecordAction EditorRules::recordAction (ClientState state, bool takeRecording, bool takeArmed,
                                                     bool messageShown, bool signedIn) noexcept
{
    // The checks run in priority order. While saving, a click cancels; any other busy client
    // state, or a recording in progress, ignores the click.
    if (state == ClientState::Saving)
        return RecordAction::CancelSave;
    if (state != ClientState::Idle || takeRecording)
        return RecordAction::Nothing;
    if (takeArmed)
        return RecordAction::CancelArm;
    if (messageShown)
        return RecordAction::ClearResult;
    return signedIn ? RecordAction::Arm : RecordAction::SignInThenArm;
}

juce::String EditorRules::initialOf (const juce::String& name, const juce::String& email)
{
    const auto& source = name.isNotEmpty() ? name : email;
    if (source.isEmpty())
        return "?";
    return source.substring (0, 1).toUpperCase();
}

juce::String EditorRules::linkCode (const juce::String& link)
{
    // With no "/", the whole link is returned.
    return link.fromLastOccurrenceOf ("/", false, false);
}

juce::String EditorRules::shownShareLink (const juce::String& webLink)
{
    return webLink.replace ("https://", "");
}

float EditorRules::pulseAlpha (int tickCount) noexcept
{
    // The alpha swings between 0.6 and 1.0, with a period of about 35 ticks (2π / 0.18).
    return 0.6f + 0.4f * (0.5f + 0.5f * std::sin (0.18f * (float) tickCount));
}

float EditorRules::textWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    // Passing true to getBoundingBox counts trailing spaces in the width.
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

juce::Rectangle<int> EditorRules::nameBoxBounds (juce::Rectangle<float> nameRect, juce::Rectangle<int> bounds)
{
    // The box is 28 px tall and starts 4 px above the name's top.
    const juce::Rectangle<float> box (nameRect.getX(), nameRect.getY() - 4.0f, nameRect.getWidth(), 28.0f);
    const auto allowed = bounds.toFloat().reduced (8.0f, 0.0f);
    // The box is clipped to the editor, inset 8 px on the left and right. For example, a name at x
    // 20..432 in a 400 px editor gives a box spanning x 20..392.
    return box.getIntersection (allowed).toNearestInt();
}
} // namespace kestrelix
