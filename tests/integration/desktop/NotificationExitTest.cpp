// A click on a notification that arrives while the process ends must find
// what it needs still there (shown under ASan: the probe aborts otherwise).
#include "PrivateSessionBus.h"

#include "WaitUntil.h"

namespace test = kestrelix::test;
using namespace std::chrono_literals;

TEST (NotificationExit, AClickDuringTheExitTouchesNothingDestroyed)
{
    auto& bus = test::PrivateSessionBus::get();
    ASSERT_FALSE (bus.address.empty());
    ASSERT_TRUE (test::waitUntil ([&]
                                  { return ! test::nameHasOwner (bus.address, "org.freedesktop.Notifications"); },
                                  5000ms, 20ms));
    const auto log = bus.logPath ("notify-exit.jsonl");
    auto server = bus.startFake ("fake_notifications.py", log);
    ASSERT_NE (server, nullptr);

    test::ChildProgram probe ({ TESSANE_NOTIFY_EXIT_PROBE, log, bus.address }, true);
    EXPECT_EQ (probe.readLine(), "exiting");
    const auto lastWords = probe.readLine();
    const int status = probe.wait();
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "wait status " << status;
    EXPECT_EQ (lastWords.rfind ("clicks before the end: ", 0), 0u) << "the exit ran to its end: " << lastWords;
}
