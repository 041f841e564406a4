/*
 * A signal handler sets one process-wide atomic flag. A 100 ms message-thread timer polls that
 * flag and calls onQuit once, then stops.
 */
#include "QuitSignals.h"

#include <atomic>
#include <csignal>

namespace kestrelix
{
namespace
{
    std::atomic<bool> quitSignalled { false };

    extern "C" void markQuitSignal (int)
    {
        quitSignalled.store (true);
    }
} // namespace

QuitSignals::QuitSignals (std::function<void()> onQuitSignal)
    : onQuit (std::move (onQuitSignal))
{
    struct sigaction action
    {
    };
    action.sa_handler = markQuitSignal;
    sigemptyset (&action.sa_mask);
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGHUP, &action, nullptr);
    startTimer (100);
}

QuitSignals::~QuitSignals()
{
    stopTimer();
    // Restores default handling, so a later SIGTERM or SIGHUP ends the process at once instead of
    // setting a flag that nothing polls.
    std::signal (SIGTERM, SIG_DFL);
    std::signal (SIGHUP, SIG_DFL);
}

bool QuitSignals::wasReceived() noexcept
{
    return quitSignalled.load();
}

void QuitSignals::timerCallback()
{
    if (! delivered && quitSignalled.load())
    {
        delivered = true;
        stopTimer();
        if (onQuit)
            onQuit();
    }
}
} // namespace kestrelix
