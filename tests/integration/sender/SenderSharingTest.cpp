/*
 * Integration tests for live sharing: starting and stopping a share, the renewal timer, distinct
 * codes across instances in one process, and how restored state claims or gives up a code and
 * sender name. Each test uses a RecordedSender, whose registrar lambda stores every (code, name)
 * registration instead of sending it, so a test can count them. Claiming a code after a restore is
 * not immediate, so tests pump the message loop with pumpUntil or pumpFor before they check. A
 * table test feeds state blocks built by hand with block(), and a golden test pins the exact bytes
 * of saved state.
 */
#include "tests/support/MessagePump.h"

#include "common/net/ServiceHosts.h"
#include "sender/KestrelixProcessor.h"
#include "sender/LiveCodes.h"

#include <gtest/gtest.h>

namespace kestrelix::test
{
namespace
{
    // One captured registrar call; an empty name means the sender still goes by the computer's
    // name.
    struct Registration
    {
        juce::String code, name;
    };

    // A processor whose live registrations are recorded instead of sent.
    struct RecordedSender
    {
        RecordedSender()
        {
            // Installed in the constructor so that registrations from startSharing, timer ticks
            // and claims after a restore all land in registrations; the lambda captures this, so
            // it must not outlive the RecordedSender.
            processor->setLiveRegistrar ([this] (const juce::String& code, const juce::String& name)
                                         { registrations.push_back ({ code, name }); });
        }

        // Serialises the processor through the plugin state API, as a host does when it saves a
        // session.
        juce::MemoryBlock state()
        {
            juce::MemoryBlock block;
            processor->getStateInformation (block);
            return block;
        }

        // Feeds a saved block back, as a host reopening a session would; the code is claimed
        // later, so callers pump messages before they check it.
        void restore (const juce::MemoryBlock& block)
        {
            processor->setStateInformation (block.getData(), int (block.getSize()));
        }

        std::unique_ptr<KestrelixProcessor> processor = std::make_unique<KestrelixProcessor>();
        std::vector<Registration> registrations;
    };

    // Builds a raw state block: each int in head becomes one byte, so 0xfe and 0xff wrap through
    // char to those byte values. Then code and name follow, each with its terminating zero. A null
    // pointer leaves that string out entirely, which lets a case cut the block short. Example:
    // block ({ 3, 0, 0, 0, 1 }, "", "Room") is 5 head bytes, one zero for the empty code, then
    // Room and its zero, 11 bytes in all.
    juce::MemoryBlock block (std::initializer_list<int> head, const char* code, const char* name)
    {
        juce::MemoryBlock out;
        for (const auto b : head)
        {
            const auto c = char (b);
            out.append (&c, 1);
        }
        if (code != nullptr)
            out.append (code, strlen (code) + 1);
        if (name != nullptr)
            out.append (name, strlen (name) + 1);
        return out;
    }
} // namespace

// Before a share starts there is no join string, no web link and no valid key; startSharing
// supplies all three, starts the renewal timer and registers exactly once.
TEST (SenderSharing, StartGivesAWellFormedCodeJoinStringAndWebLinkAndRegisters)
{
    RecordedSender s;
    auto& p = *s.processor;
    EXPECT_TRUE (p.getShareJoinString().isEmpty());
    EXPECT_TRUE (p.getShareWebLink().isEmpty());
    EXPECT_FALSE (p.getNetworkSender().isKeyValid());

    p.startSharing();
    const auto code = p.getLiveCode();
    EXPECT_TRUE (LiveCodes::isGenerated (code)) << code;
    const juce::String host (serviceHost());
    EXPECT_EQ (p.getShareJoinString(), code + "@" + host.upToFirstOccurrenceOf (":", false, false) + ":4242");
    EXPECT_EQ (p.getShareWebLink(), "https://" + host + "/s/" + code);
    EXPECT_TRUE (p.getNetworkSender().isKeyValid());
    EXPECT_TRUE (p.isTimerRunning());
    // 240000 ms is the 240 s renewal period that the next test's timer calls stand for.
    EXPECT_EQ (p.getTimerInterval(), 240000);
    ASSERT_EQ (s.registrations.size(), 1u);
    EXPECT_EQ (s.registrations[0].code, code);
    EXPECT_EQ (s.registrations[0].name, ""); // still the computer's name

    p.startSharing(); // a second start keeps the first code and registers nothing
    EXPECT_EQ (p.getLiveCode(), code);
    EXPECT_EQ (s.registrations.size(), 1u);
}

// The timer registers only while a share is running and always uses the current name; stopping
// clears the code, the link and the key, and releases the code from LiveCodes.
TEST (SenderSharing, TheTimerRenewsUnderTheCurrentNameUntilSharingStops)
{
    RecordedSender s;
    auto& p = *s.processor;
    p.timerCallback(); // not sharing: nothing
    EXPECT_TRUE (s.registrations.empty());

    p.startSharing();
    const auto code = p.getLiveCode();
    p.setSenderName ("Studio (B)");
    p.timerCallback(); // 240 s later
    p.timerCallback(); // 480 s
    // One registration from the start plus one per tick makes three, and the last one carries the
    // name that was set after the start.
    ASSERT_EQ (s.registrations.size(), 3u);
    EXPECT_EQ (s.registrations[2].code, code);
    EXPECT_EQ (s.registrations[2].name, "Studio (B)");

    p.stopSharing();
    EXPECT_FALSE (p.isTimerRunning());
    EXPECT_TRUE (p.getLiveCode().isEmpty());
    EXPECT_TRUE (p.getShareWebLink().isEmpty());
    EXPECT_FALSE (p.getNetworkSender().isKeyValid());
    // Stopping releases the code from the process-wide LiveCodes, not just from this processor.
    EXPECT_FALSE (LiveCodes::isHeld (code));
    p.timerCallback();
    EXPECT_EQ (s.registrations.size(), 3u);

    p.startSharing();
    // Starting again generates a fresh code instead of reusing the one just released.
    EXPECT_NE (p.getLiveCode(), code);
    EXPECT_TRUE (LiveCodes::isGenerated (p.getLiveCode()));
}

// Eight instances that share at the same time must end up with eight distinct codes, because
// LiveCodes knows which codes are held.
TEST (SenderSharing, InstancesInOneProcessNeverHoldOneCode)
{
    std::vector<std::unique_ptr<RecordedSender>> senders;
    std::set<juce::String> codes;
    for (int i = 0; i < 8; ++i)
    {
        senders.push_back (std::make_unique<RecordedSender>());
        senders.back()->processor->startSharing();
        codes.insert (senders.back()->processor->getLiveCode());
    }
    EXPECT_EQ (codes.size(), 8u);

    const auto first = senders[0]->processor->getLiveCode();
    senders[0].reset(); // destruction releases the code
    EXPECT_FALSE (LiveCodes::isHeld (first));
}

TEST (SenderSharing, ASessionSavedWhileSharingReopensUnderTheSameCode)
{
    juce::MemoryBlock saved;
    juce::String code, join, link;
    {
        RecordedSender before;
        before.processor->startSharing();
        code = before.processor->getLiveCode();
        join = before.processor->getShareJoinString();
        link = before.processor->getShareWebLink();
        // State is saved inside a scope, so the first instance is destroyed and its code released
        // before the second restores; otherwise the claim would find the code held, as in the
        // moved-plugin test.
        saved = before.state();
    }

    RecordedSender after;
    after.restore (saved);
    // The claim runs through the message loop, so the test pumps for up to 2000 ms until a code
    // appears.
    ASSERT_TRUE (pumpUntil ([&]
                            { return after.processor->getLiveCode().isNotEmpty(); },
                            2000));
    EXPECT_EQ (after.processor->getLiveCode(), code);
    EXPECT_EQ (after.processor->getShareJoinString(), join);
    EXPECT_EQ (after.processor->getShareWebLink(), link);
    EXPECT_TRUE (after.processor->getNetworkSender().isKeyValid());
    EXPECT_TRUE (after.processor->isTimerRunning());
    ASSERT_EQ (after.registrations.size(), 1u);
    EXPECT_EQ (after.registrations[0].code, code);
}

// A restored copy keeps trying while the old instance holds the code: at first it has no code, and
// once the old one is destroyed it claims the same code with stream still on.
TEST (SenderSharing, AMovedPluginClaimsTheCodeOnceTheOldInstanceIsGone)
{
    auto old = std::make_unique<RecordedSender>();
    old->processor->startSharing();
    const auto code = old->processor->getLiveCode();

    RecordedSender moved;
    moved.restore (old->state());
    pumpFor (100); // first attempt finds the code held
    EXPECT_TRUE (moved.processor->getLiveCode().isEmpty());
    old.reset();
    ASSERT_TRUE (pumpUntil ([&]
                            { return moved.processor->getLiveCode().isNotEmpty(); },
                            2000));
    EXPECT_EQ (moved.processor->getLiveCode(), code);
    EXPECT_TRUE (moved.processor->streamParameter().get());
}

// Here the holder stays alive, so the copy gives up within 2 s: stream goes from on after the
// restore to off, it never registers, and the original keeps its code.
TEST (SenderSharing, ADuplicateGivesUpAndSwitchesStreamOff)
{
    RecordedSender original;
    original.processor->startSharing();
    const auto code = original.processor->getLiveCode();
    RecordedSender copy;
    copy.restore (original.state());
    EXPECT_TRUE (copy.processor->streamParameter().get());
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! copy.processor->streamParameter().get(); },
                            2000));
    EXPECT_TRUE (copy.processor->getLiveCode().isEmpty());
    EXPECT_TRUE (copy.registrations.empty());
    EXPECT_EQ (original.processor->getLiveCode(), code);
    EXPECT_TRUE (LiveCodes::isHeld (code));
}

// The cases show the layout: four little-endian version bytes, a stream byte, then code and name
// as zero-terminated strings. Version 0 or a negative version changes nothing, version 2 claims a
// code but keeps the computer name, and versions above 3 are read as 3.
TEST (SenderSharing, RestoredStateTable)
{
    const auto computer = juce::SystemStats::getComputerName();
    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
        bool streamAfter;      // the parameter starts off in every case
        const char* codeAfter; // claimed live code, "" for none
        juce::String senderAfter;
    };
    // Only lower-case codes of the generated form are claimed, and a rejected code still leaves
    // stream on. The cleaned name loses the escape byte, turns CR and LF into spaces and trims its
    // ends. The last case stops two bytes into the code with no terminator, so neither code nor
    // name is used.
    const Case cases[] = {
        { "version 0 changes nothing", block ({ 0, 0, 0, 0, 1 }, "kvoxa-abcdefgh", "X"), false, "", computer },
        { "negative version changes nothing", block ({ 0xfe, 0xff, 0xff, 0xff, 1 }, nullptr, nullptr), false, "", computer },
        { "version 1", block ({ 1, 0, 0, 0, 1 }, nullptr, nullptr), true, "", computer },
        { "version 2 keeps the computer name", block ({ 2, 0, 0, 0, 1 }, "kvoxa-bcdefghj", nullptr), true, "kvoxa-bcdefghj", computer },
        { "stream off: code not claimed", block ({ 3, 0, 0, 0, 0 }, "kvoxa-cdefghjk", "Room"), false, "", "Room" },
        { "code not of our form", block ({ 3, 0, 0, 0, 1 }, "kvoxa-$(reboot)", "Room"), true, "", "Room" },
        { "upper-case code", block ({ 3, 0, 0, 0, 1 }, "KVOXA-DEFGHJKM", "Room"), true, "", "Room" },
        { "name cleaned like a typed one", block ({ 3, 0, 0, 0, 1 }, "", " Stu\x1b[2Jdio\r\nA\t "), true, "", "Stu[2Jdio  A" },
        { "name of spaces is ignored", block ({ 3, 0, 0, 0, 1 }, "", "   "), true, "", computer },
        { "name not UTF-8 is ignored", block ({ 3, 0, 0, 0, 1 }, "", "\xff\xfe"), true, "", computer },
        { "version 4 read as 3", block ({ 4, 0, 0, 0, 1 }, "", "Four"), true, "", "Four" },
        { "cut inside the code", block ({ 3, 0, 0, 0, 1, 'k', 'v' }, nullptr, nullptr), true, "", computer },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RecordedSender s;
        // Stream is forced off first, so any case that ends with it on proves the restore turned
        // it on.
        s.processor->streamParameter().setValueNotifyingHost (0.0f);
        s.restore (c.state);
        // 50 ms of pumping lets any claim attempt run before the checks.
        pumpFor (50);
        EXPECT_EQ (s.processor->streamParameter().get(), c.streamAfter);
        EXPECT_EQ (s.processor->getLiveCode(), juce::String (c.codeAfter));
        EXPECT_EQ (s.processor->getSenderName(), c.senderAfter);
    }
}

// With no share running, state is the version 3 bytes, the stream byte (on by default), a lone
// zero for the empty code, then the name and its zero: 5 + 1 + 8 + 1 = 15 bytes.
TEST (SenderSharing, GoldenStateAndItsLength)
{
    RecordedSender s;
    s.processor->setSenderName ("Studio A");
    const auto state = s.state();
    const uint8_t golden[] = { 0x03, 0, 0, 0, 0x01, 0x00, 0x53, 0x74, 0x75, 0x64, 0x69, 0x6f, 0x20, 0x41, 0x00 };
    ASSERT_EQ (state.getSize(), sizeof (golden));
    EXPECT_EQ (std::memcmp (state.getData(), golden, sizeof (golden)), 0);

    s.processor->startSharing();
    // Sharing fills the code field with a 14-character code; its terminator is already counted, so
    // the size grows by exactly 14.
    EXPECT_EQ (s.state().getSize(), sizeof (golden) + 14);
}

// Names are trimmed and CR and LF each become a space, so two spaces remain between Studio and A.
// A name that trims to nothing is ignored and the old one is kept; names are cut to 80 characters,
// and advertisedName cuts them further to 40.
TEST (SenderSharing, SenderNameRulesAndTakeTitle)
{
    RecordedSender s;
    auto& p = *s.processor;
    EXPECT_TRUE (p.takeTitle().isEmpty()); // still the computer's name
    p.setSenderName ("  Studio\r\nA  ");
    EXPECT_EQ (p.getSenderName(), "Studio  A");
    EXPECT_EQ (p.takeTitle(), "Studio  A");
    EXPECT_EQ (p.displayTakeName(), "Studio  A");
    p.setSenderName (" \r\n ");
    EXPECT_EQ (p.getSenderName(), "Studio  A");
    const auto hundred = juce::String::repeatedString ("0123456789", 10);
    p.setSenderName (hundred);
    EXPECT_EQ (p.getSenderName(), hundred.substring (0, 80));
    EXPECT_EQ (KestrelixProcessor::advertisedName (p.getSenderName()), hundred.substring (0, 40));
}
} // namespace kestrelix::test
