// Files the watcher gave up on ("stuck" after six failures, "toobig") under the
// platform's real folder events, whose periodic rescan lists "Bounced" every
// few seconds: they stay given up, without a request or a state file write,
// until the file changes.
#include "BounceTestSupport.h"

#include <unistd.h>

namespace kestrelix::test
{
namespace
{
    const char* const failure = "{\"message\":\"busy\"}";
    constexpr int quietSeconds = 10; // at least three periodic rescans
} // namespace

class BounceGivenUpTest : public BounceTest
{
protected:
    // Real seconds pass (the periodic rescans come) while the watcher's clock
    // runs a minute per second, far past any retry delay.
    void quietPeriod()
    {
        for (int i = 0; i < quietSeconds; ++i)
        {
            clockMs += 60000;
            watcher->tick();
            pumpFor (1000);
        }
    }

    // Ticks a second at a time until the service has seen count uploads.
    bool tickUntilPosts (int count)
    {
        for (int i = 0; i < quietSeconds && posts() < count; ++i)
        {
            tick();
            pumpFor (500);
        }
        return posts() == count;
    }

    void appendTo (const juce::File& file)
    {
        juce::FileOutputStream out (file);
        out.setPosition (file.getSize());
        out.writeText ("more", false, false, nullptr);
    }
};

TEST_F (BounceGivenUpTest, AStuckFileIsNotSentAgainUntilItChanges)
{
    ASSERT_TRUE (service->script ("POST", "/api/upload", 500, failure, 0));
    makeWatcherOnRealEvents();
    watcher->setFolder (root);
    ASSERT_TRUE (watcher->isWatching());
    const auto file = writeBytes (bounced().getChildFile ("song.wav"), 6000);
    watcher->scan();
    tick (4);
    ASSERT_EQ (posts(), 1);
    for (int delay : { 10, 20, 40, 80, 160 })
        tick (delay);
    ASSERT_EQ (posts(), 6);
    ASSERT_EQ (record (file, "state"), "stuck");

    const auto stamp = stateFileStamp();
    const auto rescansBefore = rescans;
    quietPeriod();
    EXPECT_GE (rescans - rescansBefore, 3) << "the periodic rescan ran";
    EXPECT_EQ (posts(), 6) << "an unchanged stuck file is not sent again";
    EXPECT_EQ (stateFileStamp(), stamp) << "nor is its record written again";
    EXPECT_TRUE (watcher->getQueue().empty());

    // Changed: queued again with fresh attempts.
    ASSERT_TRUE (service->control ("reset"));
    appendTo (file);
    EXPECT_TRUE (tickUntilPosts (1));
    EXPECT_TRUE (uploaded().getChildFile ("song.wav").existsAsFile());
    EXPECT_EQ (notices.size(), 1u);
}

TEST_F (BounceGivenUpTest, ATooBigFileIsMarkedOnceUntilItChanges)
{
    ASSERT_TRUE (service->script ("GET", "/api/ping", 200, "{\"caps\":{\"maxFileBytes\":5000}}"));
    client->refreshIdentity();
    ASSERT_TRUE (pumpUntil ([this]
                            { return client->getMaxFileBytes() == 5000; },
                            5000));
    makeWatcherOnRealEvents();
    watcher->setFolder (root);
    const auto big = writeBytes (bounced().getChildFile ("big.wav"), 5001);
    watcher->scan();
    tick (5);
    ASSERT_EQ (record (big, "state"), "toobig");

    const auto stamp = stateFileStamp();
    const auto rescansBefore = rescans;
    quietPeriod();
    EXPECT_GE (rescans - rescansBefore, 3) << "the periodic rescan ran";
    EXPECT_EQ (stateFileStamp(), stamp) << "the state file is written once";
    EXPECT_EQ (posts(), 0);

    // Made to fit: it goes out.
    ASSERT_EQ (::truncate (big.getFullPathName().toRawUTF8(), 4000), 0);
    EXPECT_TRUE (tickUntilPosts (1));
    EXPECT_TRUE (uploaded().getChildFile ("big.wav").existsAsFile());
}
} // namespace kestrelix::test
