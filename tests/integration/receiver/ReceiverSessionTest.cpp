// A whole UDP session against the Python stand-in Sender on loopback: the
// hello, keep-alives once a second, the stall after 3 s without audio with a
// repeated hello, the goodbye, and a foreign source that is not listened to.

#include "receiver/ReceiverEngine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace kestrelix;

namespace
{
struct Datagram
{
    double t;
    std::string kind;
};

std::vector<Datagram> parseLog (const juce::String& json)
{
    std::vector<Datagram> out;
    const auto parsed = juce::JSON::parse (json);
    if (auto* list = parsed["received"].getArray())
        for (const auto& d : *list)
            out.push_back ({ static_cast<double> (d["t"]), d["kind"].toString().toStdString() });
    return out;
}

std::vector<double> timesOf (const std::vector<Datagram>& log, const std::string& kind)
{
    std::vector<double> t;
    for (const auto& d : log)
        if (d.kind == kind)
            t.push_back (d.t);
    return t;
}
} // namespace

TEST (ReceiverSession, HelloKeepAliveStallAndGoodbyeAgainstAFakeSender)
{
    for (const char* code : { "", "kvoxa-abcdefgh" })
    {
        SCOPED_TRACE (std::string ("code '") + code + "'");
        const std::string command = std::string ("/usr/bin/python3 " TESSANE_SOURCE_DIR "/tests/fakes/fake_sender.py")
                                    + " --stream-seconds 1.5 --total-seconds 7.5" + (*code ? std::string (" --code ") + code : "");
        FILE* fake = ::popen (command.c_str(), "r");
        ASSERT_NE (fake, nullptr);
        char line[65536] {};
        ASSERT_NE (std::fgets (line, sizeof (line), fake), nullptr);
        const int port = std::atoi (line);
        ASSERT_GT (port, 0);

        ReceiverEngine engine;
        const auto start = juce::Time::getMillisecondCounter();
        engine.connect ("127.0.0.1", port, "fake", code);
        auto elapsed = [&]
        { return juce::Time::getMillisecondCounter() - start; };

        juce::Thread::sleep (1000); // a point on the fake's timeline: streaming, not yet silent
        EXPECT_EQ (engine.getSenderRate(), 48000.0);
        EXPECT_EQ (engine.getStatus(), ReceiverStatus::Buffering);
        EXPECT_GT (engine.getJitter().getFill(), 0);

        uint32_t stalledAt = 0;
        while (elapsed() < 6500)
        {
            if (stalledAt == 0 && engine.getStatus() == ReceiverStatus::Stalled)
                stalledAt = elapsed();
            juce::Thread::sleep (10);
        }
        // Audio stops about 1.5 s in; the stall test runs with the keep-alive
        // once a second, so it fires between 3 and 4 s later.
        EXPECT_GE (stalledAt, 4400u);
        EXPECT_LE (stalledAt, 5700u);
        // The foreign source with its other rate changed nothing.
        EXPECT_EQ (engine.getRateChanges(), 1);
        EXPECT_EQ (engine.getSenderRate(), 48000.0);

        const auto stopStart = juce::Time::getMillisecondCounter();
        engine.disconnect();
        EXPECT_LT (juce::Time::getMillisecondCounter() - stopStart, 200u);

        juce::String output;
        while (std::fgets (line, sizeof (line), fake) != nullptr)
            output << line;
        ::pclose (fake);
        const auto log = parseLog (output);
        ASSERT_FALSE (log.empty());

        const std::string hello = *code ? "JOIN" : "SUBS";
        EXPECT_EQ (log.front().kind, hello);
        const auto hellos = timesOf (log, hello);
        const auto keeps = timesOf (log, "KEEP");
        const auto goodbyes = timesOf (log, "UNSB");

        ASSERT_GE (keeps.size(), 5u);
        EXPECT_LT (keeps.front(), 0.1);
        for (size_t i = 1; i < keeps.size(); ++i)
        {
            EXPECT_GT (keeps[i] - keeps[i - 1], 0.9);
            EXPECT_LT (keeps[i] - keeps[i - 1], 1.2);
        }
        // Hellos: the first, then one with every keep-alive after the stall.
        // The fake stamps each datagram as it reads it; on a loaded machine it
        // may read the pair a little apart, but never near the next second's.
        ASSERT_GE (hellos.size(), 2u);
        EXPECT_GT (hellos[1], 4.4);
        for (size_t i = 1; i < hellos.size(); ++i)
        {
            bool withKeep = false;
            for (double k : keeps)
                withKeep = withKeep || std::abs (k - hellos[i]) < 0.15;
            EXPECT_TRUE (withKeep) << hellos[i];
        }
        ASSERT_EQ (goodbyes.size(), 1u);
        EXPECT_EQ (log.back().kind, "UNSB");
    }
}
