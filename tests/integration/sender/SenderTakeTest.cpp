/*
 * Integration tests for the listen-later take path. A TakeRig drives the processor's audio
 * callback with a scripted play head and a ramp input, and RecordingSink stands in for the take
 * sink, recording every check and save and refusing while its refuse text is set. Arming gives
 * Armed, playing transport gives Recording and stopping gives Finished; listenLaterKeepTake asks
 * the sink's check, then saves and returns to Idle. run() wraps each processBlock in an
 * AllocationGuard so a test can assert that recording never allocates. Title tests pin the default
 * title's format and its English month names under a German C locale.
 */
#include "AllocationGuard.h"
#include "tests/support/MessagePump.h"

#include "sender/KestrelixProcessor.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace kestrelix::test
{
namespace
{
    // A play head that can withhold its position entirely, to show that a missing position neither
    // starts nor stops recording.
    class ScriptedPlayHead : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override
        {
            if (! hasPosition)
                return {};
            PositionInfo info;
            info.setIsPlaying (playing);
            return info;
        }

        bool hasPosition = true, playing = false;
    };

    // Records what the processor hands over, refusing while told to.
    class RecordingSink : public TakeSink
    {
    public:
        // Logs every check; an empty refuse allows the keep, otherwise the keep is refused with
        // that text as the reason.
        Verdict check (uint64_t frames, double rate) override
        {
            checked.push_back ({ frames, rate });
            return { refuse.isEmpty(), refuse };
        }

        void save (TakeRecorder::Take take, const juce::String& title, const juce::String& note) override
        {
            saved.push_back ({ std::move (take), title, note });
        }

        struct Saved
        {
            TakeRecorder::Take take;
            juce::String title, note;
        };
        juce::String refuse;
        std::vector<std::pair<uint64_t, double>> checked;
        std::vector<Saved> saved;
    };

    struct TakeRig
    {
        // Defaults are 48 kHz with 480-frame blocks, so 100 blocks make one second; the play head
        // and sink are set before prepareToPlay.
        explicit TakeRig (double rate = 48000.0, int block = 480) : blockFrames (block), input (2, block)
        {
            processor.setPlayHead (&head);
            processor.setTakeSink (&sink);
            processor.prepareToPlay (rate, block);
        }

        // head is declared after processor and so is destroyed before it; clearing the pointer
        // first keeps the processor from holding a dangling play head.
        ~TakeRig() { processor.setPlayHead (nullptr); }

        // Blocks of a ramp (left n / 1e7, right -n / 1e7); returns allocations made.
        size_t run (int blocks, bool playing)
        {
            head.playing = playing;
            size_t allocations = 0;
            for (int b = 0; b < blocks; ++b)
            {
                for (int i = 0; i < blockFrames; ++i)
                {
                    // The ramp value depends only on the running frame index, so it continues
                    // across run calls: the second block starts at frame 480, giving 4.8e-5 on the
                    // left.
                    input.setSample (0, i, float (double (next + i) * 1.0e-7));
                    input.setSample (1, i, -float (double (next + i) * 1.0e-7));
                }
                next += uint64_t (blockFrames);
                // The guard covers only processBlock, so filling the input above is not counted.
                AllocationGuard probe;
                processor.processBlock (input, midi);
                allocations += probe.allocations();
            }
            return allocations;
        }

        KestrelixProcessor processor;
        ScriptedPlayHead head;
        RecordingSink sink;
        int blockFrames;
        juce::AudioBuffer<float> input;
        juce::MidiBuffer midi;
        uint64_t next = 0;
    };

    using State = TakeRecorder::State;
} // namespace

// Two stopped blocks leave the recorder Armed; then 1000 playing blocks of 480 frames record
// 480000 frames, ten seconds at 48 kHz, and one stopped block finishes the take.
TEST (SenderTake, TenSecondsOfTransportThroughTheAudioPathAreKept)
{
    TakeRig rig;
    ASSERT_TRUE (rig.processor.listenLaterArm());
    rig.run (2, false);
    EXPECT_EQ (rig.processor.getTakeRecorder().getState(), State::Armed);
    EXPECT_EQ (rig.run (1000, true), 0u); // recording never allocates
    rig.run (1, false);
    EXPECT_EQ (rig.processor.getTakeRecorder().getState(), State::Finished);
    EXPECT_EQ (rig.processor.getTakeRecorder().getFramesWritten(), 480000u);

    ASSERT_TRUE (rig.processor.listenLaterKeepTake ("", ""));
    ASSERT_EQ (rig.sink.saved.size(), 1u);
    const auto& take = rig.sink.saved[0].take;
    EXPECT_EQ (take.frames, 480000u);
    EXPECT_EQ (take.sampleRate, 48000.0);
    // The send copy of the input: the first playing block is frame 960.
    EXPECT_FLOAT_EQ ((*take.samples)[0], float (960 * 1.0e-7));
    EXPECT_FLOAT_EQ ((*take.samples)[1], -float (960 * 1.0e-7));
    EXPECT_FLOAT_EQ (take.samples->back(), -float ((960 + 479999) * 1.0e-7));
    // A successful keep hands the take over and returns the recorder to Idle.
    EXPECT_EQ (rig.processor.getTakeRecorder().getState(), State::Idle);
}

// A refusal keeps the take Finished and shows the sink's reason; after refuse is cleared, the same
// 200 × 480 = 96000 frames are saved and the message is cleared.
TEST (SenderTake, ARefusedKeepKeepsTheTakeAndShowsTheReason)
{
    TakeRig rig;
    ASSERT_TRUE (rig.processor.listenLaterArm());
    rig.run (200, true);
    rig.run (1, false);
    rig.sink.refuse = "Sign in to make a listen link.";
    EXPECT_FALSE (rig.processor.listenLaterKeepTake ("", ""));
    EXPECT_EQ (rig.processor.getTakeMessage(), "Sign in to make a listen link.");
    EXPECT_EQ (rig.processor.getTakeRecorder().getState(), State::Finished);
    ASSERT_EQ (rig.sink.checked.size(), 1u);
    EXPECT_EQ (rig.sink.checked[0].first, 96000u);
    EXPECT_TRUE (rig.sink.saved.empty());

    rig.sink.refuse = {};
    ASSERT_TRUE (rig.processor.listenLaterKeepTake ("", ""));
    EXPECT_EQ (rig.sink.saved.at (0).take.frames, 96000u);
    EXPECT_TRUE (rig.processor.getTakeMessage().isEmpty());
}

// A host that switched the C library to the user's language (as a German DAW
// does) changes strftime's month names; the default title keeps English ones.
TEST (SenderTake, DefaultTitleMonthsAreEnglishUnderAGermanLocale)
{
    // Saved so the original locale can be put back at the end; the ASSERT fails only when
    // setlocale changed nothing, so that path needs no restore.
    const std::string previous = std::setlocale (LC_ALL, nullptr);
    ASSERT_NE (std::setlocale (LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 missing: run scripts/deps.sh test";

    // The locale really is in force: the library's own month name is German.
    const juce::Time march (2025, 2, 5, 14, 7, 30, 0, true);
    EXPECT_EQ (march.formatted ("%b"), juce::String::fromUTF8 ("M\xc3\xa4r"));

    const char* const english[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    for (int month = 0; month < 12; ++month)
    {
        // juce::Time months count from 0, so month 0 is January; each title has the form Tessane -
        // DD Mon HH:MM.
        const juce::Time at (2025, month, 9, 7, 5, 0, 0, true);
        EXPECT_EQ (KestrelixProcessor::defaultSaveTitleAt (at), "Tessane - 09 " + juce::String (english[month]) + " 07:05");
    }
    // Seconds are dropped, not rounded: 23:59:59.999 still gives 23:59.
    EXPECT_EQ (KestrelixProcessor::defaultSaveTitleAt (juce::Time (2025, 11, 31, 23, 59, 59, 999, true)),
               "Tessane - 31 Dec 23:59");

    std::setlocale (LC_ALL, previous.c_str());
}

// A title passed to the keep wins over a sender name, which wins over the default date title; the
// injected wall clock makes the default fixed.
TEST (SenderTake, TitleRules)
{
    // 5 March, 14:07 local time.
    const juce::Time fixed (2025, 2, 5, 14, 7, 30, 0, true);
    EXPECT_EQ (KestrelixProcessor::defaultSaveTitleAt (fixed), "Tessane - 05 Mar 14:07");

    const struct
    {
        const char* name;
        juce::String given, senderName, expected;
    } cases[] = {
        { "computer name, no title: the default", "", {}, "Tessane - 05 Mar 14:07" },
        { "a sender name: that name", "", "Studio A", "Studio A" },
        { "a given title wins", "Mix 3", "Studio A", "Mix 3" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // At 1000 Hz with 100-frame blocks, the ten playing blocks record one second.
        TakeRig rig (1000.0, 100);
        rig.processor.setWallClock ([fixed]
                                    { return fixed; });
        // An empty senderName leaves the computer's name, which is the case where the default
        // title appears.
        if (c.senderName.isNotEmpty())
            rig.processor.setSenderName (c.senderName);
        ASSERT_TRUE (rig.processor.listenLaterArm());
        rig.run (10, true);
        rig.run (1, false);
        ASSERT_TRUE (rig.processor.listenLaterKeepTake (c.given, "note"));
        EXPECT_EQ (rig.sink.saved.at (0).title, c.expected);
        EXPECT_EQ (rig.sink.saved.at (0).note, "note");
    }
}

// Without a sink, keeping fails with a message and the take stays Finished, so nothing is lost.
TEST (SenderTake, WithoutASinkTheTakeStays)
{
    TakeRig rig (1000.0, 100);
    rig.processor.setTakeSink (nullptr);
    ASSERT_TRUE (rig.processor.listenLaterArm());
    rig.run (10, true);
    rig.run (1, false);
    EXPECT_FALSE (rig.processor.listenLaterKeepTake ("", ""));
    EXPECT_FALSE (rig.processor.getTakeMessage().isEmpty());
    EXPECT_EQ (rig.processor.getTakeRecorder().getState(), State::Finished);
}

// While the position is missing, the recorder keeps its last transport state: play does not start
// recording, and three stopped blocks without a position still record, so 200 + 300 = 500 frames.
TEST (SenderTake, NoPositionNeitherStartsNorStopsAndCancelDiscardWork)
{
    TakeRig rig (1000.0, 100);
    ASSERT_TRUE (rig.processor.listenLaterArm());
    rig.head.hasPosition = false;
    rig.run (3, true);
    EXPECT_EQ (rig.processor.getTakeRecorder().getState(), State::Armed);
    rig.head.hasPosition = true;
    rig.run (2, true);
    rig.head.hasPosition = false;
    rig.run (3, false);
    EXPECT_EQ (rig.processor.getTakeRecorder().getState(), State::Recording);
    EXPECT_EQ (rig.processor.getTakeRecorder().getFramesWritten(), 500u);

    rig.head.hasPosition = true;
    rig.run (1, false);
    rig.processor.listenLaterDiscardTake();
    // Discarding drops the take but stays armed for the next play.
    EXPECT_EQ (rig.processor.getTakeRecorder().getState(), State::Armed);
    rig.processor.listenLaterCancelArm();
    EXPECT_EQ (rig.processor.getTakeRecorder().getState(), State::Idle);
    // Cancelling the arm returns to Idle and releases the recording buffer, so the capacity is 0.
    EXPECT_EQ (rig.processor.getTakeRecorder().getCapacity(), 0u);
}
} // namespace kestrelix::test
