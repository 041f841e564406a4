// The tray item against a panel still starting at login: its watcher answers
// the registration only after the tray gave up and destroyed the item, or
// never. The late answer must find nothing freed (shown under ASan).
#include "platform/linux/desktop/SessionBus.h"
#include "platform/linux/desktop/StatusNotifierItem.h"

#include "PrivateSessionBus.h"
#include "WaitUntil.h"

#include <condition_variable>
#include <mutex>

namespace test = kestrelix::test;
using namespace std::chrono_literals;

namespace
{
// Returns once every job posted to the bus thread before it has run.
void drainBusThread()
{
    std::mutex lock;
    std::condition_variable done;
    bool ran = false;
    kestrelix::SessionBus::get().post ([&] (GDBusConnection*)
                                       {
        const std::lock_guard<std::mutex> guard (lock);
        ran = true;
        done.notify_all(); });
    std::unique_lock<std::mutex> guard (lock);
    done.wait_for (guard, 10s, [&]
                   { return ran; });
}

struct SlowWatcherRow
{
    const char* what;
    std::vector<std::string> watcherArgs;
    bool answers;                     // the log shows the answer going out, else only the call arriving
    std::chrono::milliseconds settle; // for the answer, or the call's own time-out, to reach the bus thread
};

TEST (TrayRegistration, AnAnswerAfterTheTrayGaveUpFindsNothingFreed)
{
    auto& bus = test::PrivateSessionBus::get();
    ASSERT_FALSE (bus.address.empty());

    const SlowWatcherRow rows[] = {
        { "answers 2.5 s late", { "--answer-after", "2.5" }, true, 300ms },
        { "never answers", { "--never-answer" }, false, 3500ms },
    };
    int n = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto log = bus.logPath ("watcher-" + std::to_string (n++) + ".jsonl");
        ASSERT_TRUE (test::waitUntil ([&]
                                      { return ! test::nameHasOwner (bus.address, "org.kde.StatusNotifierWatcher"); },
                                      5000ms, 20ms));
        auto watcher = bus.startFake ("fake_sni_watcher.py", log, row.watcherArgs);
        ASSERT_NE (watcher, nullptr);

        {
            kestrelix::StatusNotifierItem::Setup setup;
            setup.title = "Tessane Helper";
            setup.menu = { "Open Tessane", "-", "Quit" };
            kestrelix::StatusNotifierItem item (setup);
            // The tray's own wait at start-up; then it drops the item.
            EXPECT_FALSE (item.waitRegistered (1500));
            EXPECT_EQ (test::logLines (log).size(), row.answers ? 0u : 1u) << "the call reached the watcher";
        }

        if (row.answers)
        {
            ASSERT_TRUE (test::waitUntil ([&]
                                          { return test::logLines (log).size() == 1; },
                                          5000ms, 20ms));
        }
        std::this_thread::sleep_for (row.settle);
        drainBusThread();
        watcher.reset();
    }
}
} // namespace
