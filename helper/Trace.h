#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The helper's optional timing trace, for finding where its interface stalls.
// Off unless KX_HELPER_TRACE names a file at start-up. Lines carry times and
// fixed texts only: never a token, a link or an upload address.
namespace kxtrace
{
class Watchdog;

extern juce::File file;
extern bool on;
extern double t0;
extern std::unique_ptr<Watchdog> dog;

// Start-up, before any other thread: replaces the file at path (only a
// regular file is removed; the new one is 0600 and made without following
// links), takes the time origin and writes the header. Tracing stays off when
// the file cannot be made.
void open (const juce::File& path);

// One line; returns at once while tracing is off. Any thread: one lock
// around each append, so lines from several threads never interleave.
void log (const juce::String& text);

// The line as written, without its time column's origin: exposed for tests.
juce::String formatLine (double elapsedMs, bool onMessageThread, const juce::String& text);

// Times a scope: "name {" on entry, "name } 12.3ms" on exit.
class Span
{
public:
    explicit Span (juce::String name);
    ~Span();
    Span (const Span&) = delete;
    Span& operator= (const Span&) = delete;

private:
    juce::String name;
    double start;
};

// Measures how long the message thread takes to answer a posted message and
// logs a line when that took more than 50 ms.
class Watchdog : public juce::Thread
{
public:
    Watchdog();
    ~Watchdog() override;

private:
    void run() override;
};

// Start-up step: makes the watchdog (replacing any earlier one) and starts it
// only while tracing is on.
void makeWatchdog();
} // namespace kxtrace
