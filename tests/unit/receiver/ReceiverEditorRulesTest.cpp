// The Receiver window's words: the nearest latency preset, the status and hint
// lines per engine state, and how a metadata answer is read.

#include "receiver/LatencyPresets.h"
#include "receiver/LiveMetaFetcher.h"
#include "receiver/LiveMetaTracker.h"
#include "receiver/ReceiverStatusLine.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrelix;

// Each value sits on or just past a boundary between presets. A value exactly on a boundary, such
// as 96, 375 or 750, maps to the earlier index, and a value just above it moves to the next.
// Values outside the range clamp: 0 gives index 0 and 5000 gives index 4.
TEST (LatencyPresets, NearestWithTheEarlierWinningTies)
{
    const std::pair<float, int> rows[] = {
        { 0.0f, 0 },
        { 64.0f, 0 },
        { 96.0f, 0 },
        { 96.1f, 1 },
        { 128.0f, 1 },
        { 189.0f, 1 },
        { 189.5f, 2 },
        { 250.0f, 2 },
        { 375.0f, 2 },
        { 375.5f, 3 },
        { 500.0f, 3 },
        { 750.0f, 3 },
        { 750.5f, 4 },
        { 1000.0f, 4 },
        { 5000.0f, 4 },
    };
    for (const auto& [ms, index] : rows)
        EXPECT_EQ (nearestLatencyPreset (ms), index) << ms;

    EXPECT_STREQ (kLatencyPresets[3].label, "safe - 500 ms");
    EXPECT_EQ (kLatencyPresets[3].milliseconds, 500.0f);
}

// In each row the status text is lowercased, and only Live is emphasised. Stalled gets the amber
// dot, Live the coral dot, and the other states none.
TEST (ReceiverStatusLine, TextDotAndWeightPerState)
{
    using Dot = StatusLine::Dot;
    struct Row
    {
        ReceiverStatus shown;
        const char* metaName;
        const char* joinCode;
        const char* label;
        const char* text;
        Dot dot;
        bool emphasised;
    };

    // For Live, the metadata name wins over the label. With no name but a join code, the text
    // reads "the studio" instead of the code-shaped label. Otherwise the label is used, and if it
    // is empty the text keeps its trailing space. An out-of-range status such as 9 falls back to
    // the Idle text.
    const Row rows[] = {
        { ReceiverStatus::Idle, "", "", "", "not connected yet", Dot::none, false },
        { ReceiverStatus::Buffering, "Studio A", "kvoxa-x", "", "buffering", Dot::none, false },
        { ReceiverStatus::Stalled, "", "", "studio.local:5000", "connected, no audio yet", Dot::amber, false },
        { ReceiverStatus::Live, "Studio A", "kvoxa-abcd2345", "label", "live from studio a", Dot::coral, true },
        { ReceiverStatus::Live, "", "kvoxa-abcd2345", "kvoxa-abcd2345@h:1", "live from the studio", Dot::coral, true },
        { ReceiverStatus::Live, "", "", "Mix Room", "live from mix room", Dot::coral, true },
        { ReceiverStatus::Live, "", "", "", "live from ", Dot::coral, true },
        { static_cast<ReceiverStatus> (9), "", "", "", "not connected yet", Dot::none, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        const auto line = describeStatus (row.shown, row.metaName, row.joinCode, row.label);
        EXPECT_EQ (line.text, juce::String (row.text));
        EXPECT_EQ (line.dot, row.dot);
        EXPECT_EQ (line.emphasised, row.emphasised);
    }
}

// Only Stalled turns the hint into a firewall warning; every other state shows the same plain
// description.
TEST (ReceiverStatusLine, FirewallHintOnlyWhileStalled)
{
    for (auto status : { ReceiverStatus::Idle, ReceiverStatus::Buffering, ReceiverStatus::Live })
    {
        const auto hint = describeHint (status);
        EXPECT_FALSE (hint.warning);
        EXPECT_EQ (hint.text, juce::String ("pulls a live stream from another tessane into your session."));
    }

    const auto stalled = describeHint (ReceiverStatus::Stalled);
    EXPECT_TRUE (stalled.warning);
    EXPECT_EQ (stalled.text, juce::String ("connected but nothing is arriving. check the sender's firewall."));
}

TEST (LiveMetaFetcher, AnswersAreReadAsObjectsWithScalarMembersAsText)
{
    struct Row
    {
        const char* body;
        const char* name;
        const char* title;
    };

    // String members are trimmed and unknown members are ignored. Anything that is not a JSON
    // object gives two empty strings, whether it is an array, plain text, an empty body or a
    // cut-off object. The same holds for a missing member.
    const Row rows[] = {
        { R"({"senderName":"  Studio A ","title":"Mix 3 ","other":1})", "Studio A", "Mix 3" },
        { R"({"senderName":"Studio A"})", "Studio A", "" },
        { R"({"title":"Mix 3"})", "", "Mix 3" },
        // Numbers are shown as their text; objects, arrays and null as nothing.
        { R"({"senderName":42,"title":7.5})", "42", "7.5" },
        { R"({"senderName":-3,"title":12345678901234})", "-3", "12345678901234" },
        { R"({"senderName":1e300,"title":0})", "1.0e300", "0" },
        { R"({"senderName":true,"title":false})", "true", "false" },
        { R"({"senderName":{"a":"b"},"title":["x"]})", "", "" },
        { R"({"senderName":null,"title":[]})", "", "" },
        { R"(["senderName","title"])", "", "" },
        { "not found", "", "" },
        { "", "", "" },
        { R"({"senderName":"Stud)", "", "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.body);
        // parseAnswer is static, so it is tested without a running fetch.
        const auto [name, title] = LiveMetaFetcher::parseAnswer (row.body);
        EXPECT_EQ (name, juce::String (row.name));
        EXPECT_EQ (title, juce::String (row.title));
    }
}

// tick returns the code to ask about, or an empty string when no request is due.
TEST (LiveMetaTracker, AsksAtOnceForANewCodeThenEveryTenSecondsWhileTheNameIsMissing)
{
    LiveMetaTracker tracker;
    // A session with no code never asks, even while connected.
    EXPECT_EQ (tracker.tick (true, ""), juce::String()) << "a session without a code never asks";
    EXPECT_EQ (tracker.tick (false, "kvoxa-a"), juce::String()) << "nothing while not connected";

    // The first connected tick with a new code asks at once.
    EXPECT_EQ (tracker.tick (true, "kvoxa-a"), juce::String ("kvoxa-a"));

    std::vector<int> askedAt;
    for (int t = 1; t <= 700; ++t)
        if (tracker.tick (true, "kvoxa-a").isNotEmpty())
            askedAt.push_back (t);
    // After the first ask, further asks come 300 ticks apart for as long as no name is known.
    EXPECT_EQ (askedAt, (std::vector<int> { 300, 600 }));

    // Once the name is known, no more asking.
    EXPECT_TRUE (tracker.apply ("kvoxa-a", " Studio A ", "Mix"));
    EXPECT_EQ (tracker.getName(), juce::String ("Studio A"));
    for (int t = 0; t < 700; ++t)
        ASSERT_EQ (tracker.tick (true, "kvoxa-a"), juce::String());

    // A new code forgets the old name and asks at once.
    EXPECT_EQ (tracker.tick (true, "kvoxa-b"), juce::String ("kvoxa-b"));
    // Switching codes clears both the name and the title.
    EXPECT_TRUE (tracker.getName().isEmpty());
    EXPECT_TRUE (tracker.getTitle().isEmpty());
}

TEST (LiveMetaTracker, AnswersForAnotherCodeAreDropped)
{
    LiveMetaTracker tracker;
    // The second tick switches to the new code, so only answers for that code still count.
    tracker.tick (true, "kvoxa-a");
    tracker.tick (true, "kvoxa-b");

    // apply returns false and stores nothing when the answer's code is not the current one.
    EXPECT_FALSE (tracker.apply ("kvoxa-a", "Old Studio", "Old"));
    EXPECT_TRUE (tracker.getName().isEmpty());
    EXPECT_TRUE (tracker.apply ("kvoxa-b", "New Studio", "New"));
    EXPECT_EQ (tracker.getName(), juce::String ("New Studio"));

    // Disconnecting forgets everything; a late answer then finds no code.
    tracker.tick (false, "kvoxa-b");
    // A tick while disconnected clears the code, so any later answer is refused.
    EXPECT_TRUE (tracker.getCode().isEmpty());
    EXPECT_FALSE (tracker.apply ("kvoxa-b", "Late", "Late"));
    EXPECT_TRUE (tracker.getName().isEmpty());
}

TEST (LiveMetaTracker, AnEmptyAnswerKeepsTheRetryGoing)
{
    LiveMetaTracker tracker;
    tracker.tick (true, "kvoxa-a");
    // An empty answer is accepted, but it leaves the name missing.
    EXPECT_TRUE (tracker.apply ("kvoxa-a", "", ""));
    int asks = 0;
    for (int t = 0; t < 300; ++t)
        asks += tracker.tick (true, "kvoxa-a").isNotEmpty() ? 1 : 0;
    // With the name still missing, exactly one retry falls within the next 300 ticks.
    EXPECT_EQ (asks, 1);
}
