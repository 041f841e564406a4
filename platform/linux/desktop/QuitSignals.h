#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace kestrelix
{
// SIGTERM and SIGHUP (log-out, shut-down, `kill`) become a clean quit on the
// message thread. The handler only sets a flag; a short timer turns it into
// the callback, so nothing unsafe runs inside the signal handler.
class QuitSignals : private juce::Timer
{
public:
    explicit QuitSignals (std::function<void()> onQuitSignal);
    ~QuitSignals() override;

    // True once a quit signal arrived (the quit comes from the system, not the user).
    static bool wasReceived() noexcept;

private:
    void timerCallback() override;

    std::function<void()> onQuit;
    bool delivered = false;
};
} // namespace kestrelix
