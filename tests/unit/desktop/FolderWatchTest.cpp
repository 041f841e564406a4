/*
 * Checks FolderWatch in two ways: the static classify rule and folderMask, which map inotify event
 * bits to a Reaction without touching the disk, and live watches on a real temporary folder. The
 * live fixtures create a Bounced folder under a fresh root. They then start a watch, either
 * through the kestrelixStartWatching seam or by constructing FolderWatch directly with a rescan
 * tick. Finally they drive the message loop with pumpFor and pumpUntil while counting callbacks.
 * Tests call settle before acting so callbacks left over from setup do not count.
 */
#include "platform/linux/desktop/FolderWatch.h"
#include "common/seams/HelperPlatform.h"

#include "MessagePump.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/inotify.h>

using kestrelix::FolderWatch;
using Reaction = FolderWatch::Reaction;
namespace test = kestrelix::test;

namespace
{
// One classify case: an inotify mask, whether the event came from the watch on the parent folder,
// the entry name the event carries, and the Reaction expected when the watched folder is named
// Bounced.
struct Row
{
    const char* what;
    uint32_t mask;
    bool onParent;
    const char* name;
    Reaction expected;
};

// Finished entry changes (create, close after write, both moves, delete) and a queue overflow are
// changed. The folder itself going away is lost. On the parent, only a directory with exactly the
// watched name counts as reappeared, so a sibling folder or a plain file of that name is ignored.
TEST (FolderWatchRule, EachEventKindHasItsReaction)
{
    const Row rows[] = {
        { "file created", IN_CREATE, false, "mix.wav", Reaction::changed },
        { "file closed after writing", IN_CLOSE_WRITE, false, "mix.wav", Reaction::changed },
        { "file renamed into the folder", IN_MOVED_TO, false, "mix.wav", Reaction::changed },
        { "file renamed out of the folder", IN_MOVED_FROM, false, "mix.wav", Reaction::changed },
        { "file deleted", IN_DELETE, false, "mix.wav", Reaction::changed },
        { "queue overflow", IN_Q_OVERFLOW, false, "", Reaction::changed },
        { "write in progress", IN_MODIFY, false, "mix.wav", Reaction::ignore },
        { "read-only close", IN_CLOSE_NOWRITE, false, "mix.wav", Reaction::ignore },
        { "folder deleted", IN_DELETE_SELF, false, "", Reaction::lost },
        { "folder moved away", IN_MOVE_SELF, false, "", Reaction::lost },
        { "file system unmounted", IN_UNMOUNT, false, "", Reaction::lost },
        { "watch dropped by the kernel", IN_IGNORED, false, "", Reaction::lost },
        { "folder made again", IN_CREATE | IN_ISDIR, true, "Bounced", Reaction::reappeared },
        { "folder renamed back", IN_MOVED_TO | IN_ISDIR, true, "Bounced", Reaction::reappeared },
        { "sibling folder made", IN_CREATE | IN_ISDIR, true, "Uploaded", Reaction::ignore },
        { "file named like the folder", IN_CREATE, true, "Bounced", Reaction::ignore },
    };

    // The last argument is the watched folder's name; row.what is printed with a failure so the
    // failing row can be told apart.
    for (const auto& row : rows)
        EXPECT_EQ (FolderWatch::classify (row.mask, row.onParent, row.name, "Bounced"), row.expected) << row.what;
}

TEST (FolderWatchRule, WritesInProgressAreNotAsked)
{
    // IN_MODIFY must stay out of the mask so a file being written does not raise an event per
    // write, while IN_CLOSE_WRITE must be in it so the finished write is still seen.
    EXPECT_EQ (FolderWatch::folderMask() & IN_MODIFY, 0u);
    EXPECT_NE (FolderWatch::folderMask() & IN_CLOSE_WRITE, 0u);
}

// A real "Bounced" folder under a fresh temporary root, removed afterwards,
// and a count of the callbacks a watch on it made.
class BouncedFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id plus getNonexistentChildFile gives each run a root of its own, so
        // parallel runs or leftovers cannot share folders.
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("kx-watch-" + juce::String (::getpid()), "", false);
        bounced = root.getChildFile ("Bounced");
        ASSERT_TRUE (bounced.createDirectory());
    }

    // Deleting root recursively also removes Bounced and anything a test placed beside it.
    void TearDown() override { root.deleteRecursively(); }

    juce::File root, bounced;
    // Incremented by each watch callback; tests reset it right before the action they check.
    int calls = 0;
};

// The folder watched through the seam.
class FolderWatchLive : public BouncedFolder
{
protected:
    void TearDown() override
    {
        // The seam watch is stopped before the folder is deleted, so the deletion is not reported
        // to a watch outliving the test; the short pump runs whatever the loop still holds.
        kestrelixStopWatching();
        test::pumpFor (20);
        BouncedFolder::TearDown();
    }

    bool start()
    {
        calls = 0;
        // Returns whether the seam could start a watch on Bounced; the callback only counts.
        return kestrelixStartWatching (bounced.getFullPathName(), [this]
                                       { ++calls; });
    }

    // Waits for the next callback that follows an action.
    bool sawChange (int timeoutMs = 1500)
    {
        // Compared with the count at entry, so only a callback arriving after this call passes;
        // false once timeoutMs runs out.
        const int before = calls;
        return test::pumpUntil ([&]
                                { return calls > before; },
                                timeoutMs);
    }

    void settle()
    {
        // Lets callbacks from earlier actions arrive, then clears the count so the following
        // sawChange sees only the next action.
        test::pumpFor (100);
        calls = 0;
    }
};

TEST_F (FolderWatchLive, EveryEntryChangeCallsBack)
{
    ASSERT_TRUE (start());
    EXPECT_TRUE (kestrelixWatchIsAlive());

    const auto mix = bounced.getChildFile ("mix.wav");
    // Creating and closing the file may call back more than once; sawChange needs only one.
    settle();
    ASSERT_TRUE (mix.replaceWithText ("RIFF"));
    EXPECT_TRUE (sawChange()) << "create and close-write";

    const auto outside = root.getChildFile ("other.wav");
    ASSERT_TRUE (outside.replaceWithText ("RIFF"));
    // other.wav was written in root, outside the watch; settling here means the callback checked
    // next can only come from the move into Bounced.
    settle();
    ASSERT_TRUE (outside.moveFileTo (bounced.getChildFile ("other.wav")));
    EXPECT_TRUE (sawChange()) << "rename in";

    settle();
    ASSERT_TRUE (mix.deleteFile());
    EXPECT_TRUE (sawChange()) << "delete";
}

// Removing the folder must make the watch dead, and making it again at the same path must re-arm
// it so new files reach the same callback.
TEST_F (FolderWatchLive, FolderRecreatedIsWatchedAgain)
{
    ASSERT_TRUE (start());
    ASSERT_TRUE (bounced.deleteRecursively());
    EXPECT_TRUE (test::pumpUntil ([]
                                  { return ! kestrelixWatchIsAlive(); },
                                  1500))
        << "a gone folder is not watched";

    ASSERT_TRUE (bounced.createDirectory());
    EXPECT_TRUE (test::pumpUntil ([]
                                  { return kestrelixWatchIsAlive(); },
                                  1500));

    settle();
    ASSERT_TRUE (bounced.getChildFile ("after.wav").replaceWithText ("RIFF"));
    EXPECT_TRUE (sawChange()) << "events from the new folder";
}

TEST_F (FolderWatchLive, StopDropsAQueuedEvent)
{
    ASSERT_TRUE (start());
    settle();
    ASSERT_TRUE (bounced.getChildFile ("queued.wav").replaceWithText ("RIFF"));
    juce::Thread::sleep (50); // the event waits in the kernel, unread
    // Stopped before the loop reads the inotify descriptor; the 400 ms pump must then run no
    // callback.
    kestrelixStopWatching();
    EXPECT_FALSE (kestrelixWatchIsAlive());
    test::pumpFor (400);
    EXPECT_EQ (calls, 0);
}

TEST_F (FolderWatchLive, StopDropsAPostedCallback)
{
    ASSERT_TRUE (start());
    settle();
    ASSERT_TRUE (bounced.getChildFile ("posted.wav").replaceWithText ("RIFF"));
    // Let the watch read the event and post its callback, but run nothing else.
    juce::Thread::sleep (50);
    juce::dispatchNextMessageOnSystemQueue (true); // the fd callback: drains and posts
    // Stop falls between the post and its delivery, so the posted callback must not run.
    kestrelixStopWatching();
    test::pumpFor (300);
    EXPECT_EQ (calls, 0);
}

// A second start on another folder replaces the first: both folders get a write, only the second
// may count, and the extra 100 ms pump gives a late callback from the old folder time to appear.
TEST_F (FolderWatchLive, ANewStartReplacesTheOldWatch)
{
    ASSERT_TRUE (start());
    int secondCalls = 0;
    const auto second = root.getChildFile ("Second");
    ASSERT_TRUE (second.createDirectory());
    ASSERT_TRUE (kestrelixStartWatching (second.getFullPathName(), [&]
                                         { ++secondCalls; }));
    test::pumpFor (100);
    calls = 0;
    secondCalls = 0;

    ASSERT_TRUE (bounced.getChildFile ("old.wav").replaceWithText ("x"));
    ASSERT_TRUE (second.getChildFile ("new.wav").replaceWithText ("x"));
    EXPECT_TRUE (test::pumpUntil ([&]
                                  { return secondCalls > 0; },
                                  1500));
    test::pumpFor (100);
    EXPECT_EQ (calls, 0);
}

TEST_F (FolderWatchLive, MissingFolderDoesNotStart)
{
    // A path that does not exist: start fails and no watch is left alive.
    EXPECT_FALSE (kestrelixStartWatching (root.getChildFile ("nope").getFullPathName(), [] {}));
    EXPECT_FALSE (kestrelixWatchIsAlive());
}

// A FolderWatch of its own with a fast rescan tick.
class FolderWatchTick : public BouncedFolder
{
};

// The third argument is the fast rescan tick of 60 ms. After the folder is deleted the watch must
// turn dead yet keep calling back on ticks (two calls within 2 s) while staying dead.
TEST_F (FolderWatchTick, AGoneFolderIsRescannedAndReArmed)
{
    FolderWatch watch (
        bounced, [this]
        { ++calls; },
        60);
    ASSERT_TRUE (watch.isAlive());
    ASSERT_TRUE (bounced.deleteRecursively());
    EXPECT_TRUE (test::pumpUntil ([&]
                                  { return ! watch.isAlive(); },
                                  1500));

    calls = 0;
    EXPECT_TRUE (test::pumpUntil ([&]
                                  { return calls >= 2; },
                                  2000))
        << "still rescanned while dead";
    EXPECT_FALSE (watch.isAlive());

    // Made again where the parent's watch cannot see it (the parent is
    // replaced too): the tick arms it.
    ASSERT_TRUE (root.deleteRecursively());
    ASSERT_TRUE (bounced.createDirectory());
    EXPECT_TRUE (test::pumpUntil ([&]
                                  { return watch.isAlive(); },
                                  2000));
}

// With no file activity at all, two callbacks within 2 s can only come from the 60 ms tick.
TEST_F (FolderWatchTick, FileSystemsWithoutEventsAreRescanned)
{
    FolderWatch watch (
        bounced, [this]
        { ++calls; },
        60);
    ASSERT_TRUE (watch.startedOk());
    EXPECT_TRUE (test::pumpUntil ([&]
                                  { return calls >= 2; },
                                  2000))
        << "ticks call back without events";
}
} // namespace
