/*
 * Keeps the trace state in namespace globals: open sets the file, the time origin and the on flag,
 * while log and Span append formatted lines under one mutex. The watchdog thread posts messages to
 * the message thread and logs slow answers. open must run before makeWatchdog, which starts the
 * thread only when on is set.
 */
#include "Trace.h"

#include "SafeFiles.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <mutex>

namespace kxtrace
{
juce::File file;
bool on = false;
double t0 = 0.0;
std::unique_ptr<Watchdog> dog;

namespace
{
    std::mutex appendLock;

    bool onMessageThread()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        // Looks up the manager without creating one, so a line logged when none exists is marked
        // bg.
        return mm != nullptr && mm->isThisTheMessageThread();
    }
} // namespace

void open (const juce::File& path)
{
    file = path;
    const char header[] = "ms      thread   event\r\n";
    // Removal comes first because createPrivate refuses an existing entry; a link or folder at
    // path makes this fail and leaves tracing off.
    if (! kestrelix::SafeFiles::removeRegularFile (path)
        || ! kestrelix::SafeFiles::createPrivate (path, header, sizeof (header) - 1))
        return; // no trace: the helper works the same

    t0 = juce::Time::getMillisecondCounterHiRes();
    on = true;
}

juce::String formatLine (double elapsedMs, bool messageThread, const juce::String& text)
{
    // CRLF is first folded to LF so the second replace cannot make CR CR LF; every line then ends
    // in CRLF.
    return juce::String (elapsedMs, 1).paddedLeft (' ', 8) + "  " + (messageThread ? "MSG " : "bg  ") + "    "
           + text.replace ("\r\n", "\n").replace ("\n", "\r\n") + "\r\n";
}

void log (const juce::String& text)
{
    if (! on)
        return;

    const auto line = formatLine (juce::Time::getMillisecondCounterHiRes() - t0, onMessageThread(), text);
    const auto bytes = line.toStdString();
    const std::lock_guard<std::mutex> lock (appendLock);
    kestrelix::SafeFiles::appendNoFollow (file, bytes.data(), bytes.size());
}

Span::Span (juce::String spanName)
    : name (std::move (spanName)), start (juce::Time::getMillisecondCounterHiRes())
{
    log (name + " {");
}

Span::~Span()
{
    if (on)
        log (name + " } " + juce::String (juce::Time::getMillisecondCounterHiRes() - start, 1) + "ms");
}

Watchdog::Watchdog() : juce::Thread ("kx-watchdog") {}

Watchdog::~Watchdog()
{
    stopThread (500);
}

void Watchdog::run()
{
    while (! threadShouldExit())
    {
        const auto t = juce::Time::getMillisecondCounterHiRes();
        // Shared with the posted message, which may run after this cycle ended.
        auto answered = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([answered]
                                         { answered->store (true); });

        // Waits for at most 1600 sleeps of 5 ms, about 8 s, so a stalled thread is still reported,
        // at near 8000ms.
        for (int i = 0; i < 1600 && ! answered->load() && ! threadShouldExit(); ++i)
            juce::Thread::sleep (5);

        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - t;
        if (elapsed > 50.0)
            log ("!! message thread stalled " + juce::String (elapsed, 1) + "ms");

        wait (100);
    }
}

void makeWatchdog()
{
    dog = std::make_unique<Watchdog>();
    if (on)
        dog->startThread();
}
} // namespace kxtrace
