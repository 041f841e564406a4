// What the helper remembers of the notifications it posted, seen through the
// clicks it still answers: only the most recent ones, and none the server
// reported closed. Against the fake notification server on a private bus.
#include "common/seams/HelperPlatform.h"

#include "PrivateSessionBus.h"
#include "WaitUntil.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <mutex>

namespace test = kestrelix::test;
using namespace std::chrono_literals;

namespace
{
constexpr const char* serverName = "org.freedesktop.Notifications";
constexpr const char* serverPath = "/org/freedesktop/Notifications";

struct Clicks
{
    std::mutex lock;
    std::vector<juce::String> tokens;

    std::vector<juce::String> seen()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return tokens;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> guard (lock);
        tokens.clear();
    }
};

class NotificationBookkeeping : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& bus = test::PrivateSessionBus::get();
        ASSERT_FALSE (bus.address.empty());
        address = bus.address;
        log = bus.logPath ("notify-" + std::string (::testing::UnitTest::GetInstance()->current_test_info()->name())
                           + ".jsonl");
        ASSERT_TRUE (test::waitUntil ([&]
                                      { return ! test::nameHasOwner (address, serverName); },
                                      5000ms, 20ms));
        server = bus.startFake ("fake_notifications.py", log);
        ASSERT_NE (server, nullptr);
        kestrelixInitNotifications ([c = clicks] (const juce::String& token, bool)
                                    {
            const std::lock_guard<std::mutex> guard (c->lock);
            c->tokens.push_back (token); });
    }

    // Posts one notification per token and returns the server's id and replaced id of each.
    // A few at a time: a slow machine's fake server would let a flood of
    // calls time out, and a lost post is not what these tests are about.
    std::vector<std::pair<int, int>> post (const std::vector<juce::String>& tokens)
    {
        constexpr size_t batch = 10;
        const auto before = test::logLines (log).size();
        for (size_t first = 0; first < tokens.size(); first += batch)
        {
            const auto last = std::min (tokens.size(), first + batch);
            for (size_t i = first; i < last; ++i)
                kestrelixNotifyUploaded ("mix " + tokens[i], "sent", "https://listen.example/l/" + tokens[i], tokens[i]);
            EXPECT_TRUE (test::waitUntil ([&]
                                          { return test::logLines (log).size() == before + last; },
                                          20000ms, 10ms));
        }
        std::vector<std::pair<int, int>> ids;
        const auto lines = test::logLines (log);
        for (size_t i = before; i < lines.size(); ++i)
        {
            const auto record = juce::JSON::parse (juce::String (lines[i]));
            ids.emplace_back ((int) record["id"], (int) record["replaces_id"]);
        }
        return ids;
    }

    void invoke (int id, const char* action)
    {
        EXPECT_TRUE (test::callOnBus (address, serverName, serverPath, "org.tessane.FakeNotifications", "Invoke",
                                      g_variant_new ("(us)", (guint32) id, action)));
    }

    void dismiss (int id)
    {
        EXPECT_TRUE (test::callOnBus (address, serverName, serverPath, "org.tessane.FakeNotifications", "Dismiss",
                                      g_variant_new ("(u)", (guint32) id)));
    }

    // Clicks the forgotten ids, then one that is remembered: signals are
    // handled in order, so once the last click arrived the others had their
    // chance.
    std::vector<juce::String> clicksAfter (const std::vector<int>& forgotten, int remembered, const juce::String& token)
    {
        for (const auto id : forgotten)
            invoke (id, "default");
        invoke (remembered, "default");
        EXPECT_TRUE (test::waitUntil ([&]
                                      {
            const auto seen = clicks->seen();
            return std::find (seen.begin(), seen.end(), token) != seen.end(); },
                                      10000ms, 10ms));
        return clicks->seen();
    }

    // Starts a server of its own log; it counts its ids from 1.
    void startServer (const std::string& tag, const std::vector<std::string>& extra = {})
    {
        log = test::PrivateSessionBus::get().logPath (
            "notify-" + tag + "-" + std::string (::testing::UnitTest::GetInstance()->current_test_info()->name())
            + ".jsonl");
        server = test::PrivateSessionBus::get().startFake ("fake_notifications.py", log, extra);
        ASSERT_NE (server, nullptr);
    }

    // Stops the server and starts another on the same bus, as when the
    // desktop's daemon restarts.
    void restartServer (const std::vector<std::string>& extra = {})
    {
        server.reset();
        ASSERT_TRUE (test::waitUntil ([&]
                                      { return ! test::nameHasOwner (address, serverName); },
                                      5000ms, 20ms));
        startServer ("restarted", extra);
    }

    // Another program's notification; returns the id the server gave it.
    int postAsAnotherProgram()
    {
        GVariantBuilder actions, hints;
        g_variant_builder_init (&actions, G_VARIANT_TYPE ("as"));
        g_variant_builder_add (&actions, "s", "default");
        g_variant_builder_add (&actions, "s", "show");
        g_variant_builder_init (&hints, G_VARIANT_TYPE ("a{sv}"));
        const auto before = test::logLines (log).size();
        EXPECT_TRUE (test::callOnBus (address, serverName, serverPath, serverName, "Notify",
                                      g_variant_new ("(susssasa{sv}i)", "Another Program", (guint32) 0, "", "mail",
                                                     "new mail", &actions, &hints, -1)));
        const auto lines = test::logLines (log);
        if (lines.size() != before + 1)
            return -1;
        return (int) juce::JSON::parse (juce::String (lines.back()))["id"];
    }

    std::shared_ptr<Clicks> clicks = std::make_shared<Clicks>();
    std::unique_ptr<test::ChildProgram> server;
    std::string address, log;
};

TEST_F (NotificationBookkeeping, OnlyTheMostRecentNotificationsKeepTheirActions)
{
    std::vector<juce::String> tokens;
    for (int i = 0; i < 150; ++i)
        tokens.push_back ("many-" + juce::String (i));
    const auto ids = post (tokens);
    ASSERT_EQ (ids.size(), tokens.size());

    const auto seen = clicksAfter ({ ids[0].first, ids[40].first }, ids.back().first, tokens.back());
    EXPECT_EQ (seen, std::vector<juce::String> { tokens.back() }) << "old notifications are forgotten";

    // A recent one is still there.
    clicks->clear();
    EXPECT_EQ (clicksAfter ({}, ids[140].first, tokens[140]), std::vector<juce::String> { tokens[140] });
}

TEST_F (NotificationBookkeeping, AClosedNotificationIsForgotten)
{
    const auto ids = post ({ "closed-a", "closed-b" });
    ASSERT_EQ (ids.size(), 2u);
    dismiss (ids[0].first);

    const auto seen = clicksAfter ({ ids[0].first }, ids[1].first, "closed-b");
    EXPECT_EQ (seen, std::vector<juce::String> { "closed-b" }) << "a dismissed notification answers no click";

    // The same link again is a new notification: the closed one is not replaced.
    const auto again = post ({ "closed-a" });
    ASSERT_EQ (again.size(), 1u);
    EXPECT_EQ (again[0].second, 0);
    // While one still shown is.
    const auto shown = post ({ "closed-b" });
    ASSERT_EQ (shown.size(), 1u);
    EXPECT_EQ (shown[0].second, ids[1].first);
}
} // namespace

TEST_F (NotificationBookkeeping, ANewServerOwnsNoneOfTheOldIds)
{
    const auto old = post ({ "restart-kept" });
    ASSERT_EQ (old.size(), 1u);
    ASSERT_NO_FATAL_FAILURE (restartServer());
    const int other = postAsAnotherProgram();
    ASSERT_EQ (other, old[0].first) << "the new server gives the old id to another program";

    // A click on the other program's notification opens nothing of ours.
    const auto fresh = post ({ "restart-fresh" });
    ASSERT_EQ (fresh.size(), 1u);
    EXPECT_EQ (clicksAfter ({ other }, fresh[0].first, "restart-fresh"),
               std::vector<juce::String> { "restart-fresh" });

    // The old link shown again is a new notification: the other program's stays.
    const auto again = post ({ "restart-kept" });
    ASSERT_EQ (again.size(), 1u);
    EXPECT_EQ (again[0].second, 0);
}

TEST_F (NotificationBookkeeping, AnAnswerFromAReplacedServerIsNotOurs)
{
    ASSERT_NO_FATAL_FAILURE (restartServer ({ "--hold", "--replaceable" }));
    const auto slow = test::nameOwner (address, serverName);
    ASSERT_FALSE (slow.empty());
    const auto slowLog = log;
    kestrelixNotifyUploaded ("mix late", "sent", "https://listen.example/l/late", "late");
    ASSERT_TRUE (test::waitUntil ([&]
                                  { return test::logLines (slowLog).size() == 1; },
                                  20000ms, 10ms));
    const int late = (int) juce::JSON::parse (juce::String (test::logLines (slowLog)[0]))["id"];

    // Another daemon takes the name; only then does the first answer.
    auto replaced = std::move (server);
    ASSERT_NO_FATAL_FAILURE (startServer ("replacing", { "--replace" }));
    ASSERT_NE (test::nameOwner (address, serverName), slow);
    ASSERT_TRUE (test::callOnBus (address, slow.c_str(), serverPath, "org.tessane.FakeNotifications", "Release",
                                  nullptr));

    const int other = postAsAnotherProgram();
    ASSERT_EQ (other, late) << "the new server gives the late answer's id to another program";
    const auto fresh = post ({ "late-fresh" });
    ASSERT_EQ (fresh.size(), 1u);
    EXPECT_EQ (clicksAfter ({ other }, fresh[0].first, "late-fresh"), std::vector<juce::String> { "late-fresh" });
}
