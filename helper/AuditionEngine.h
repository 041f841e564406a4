#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace kestrelix
{
// What the panel's audition threads work with: the format manager that makes
// readers and the device manager that opens the output. The threads hold the
// engine jointly with the panel, so a quit during a slow decode or a device
// open never leaves them on freed objects; waitForJobs lets the panel's
// destructor give them a bounded time to finish, and a job stalled beyond it
// (a hung mount, a device that never answers) keeps the engine until it ends.
class AuditionEngine : public std::enable_shared_from_this<AuditionEngine>
{
public:
    AuditionEngine();

    // Any thread. Runs work on a one-shot thread that keeps the engine alive
    // and counts as running until work returns.
    void launch (std::function<void (AuditionEngine&)> work);

    // Message thread: blocks until no launched work is running, at most
    // timeoutMs; false when some work still runs.
    bool waitForJobs (int timeoutMs);

    // Background thread: a reader for file, or null.
    std::unique_ptr<juce::AudioFormatReader> createReader (const juce::File& file);

    // Background thread: opens the default output (0 in, 2 out). Empty on
    // success, else why not; "no device" counts as a failure.
    juce::String openOutput();

    juce::AudioFormatManager formats;
    juce::AudioThumbnailCache thumbnails { 2 };
    juce::AudioSourcePlayer player;
    juce::AudioTransportSource transport;
    // Last, so it closes before the player and transport it calls go.
    juce::AudioDeviceManager devices;

private:
    // Apart from the engine, so a job can give up its share of the engine
    // first and count itself out after.
    struct Jobs
    {
        std::mutex lock;
        std::condition_variable idle;
        int running = 0;
    };
    std::shared_ptr<Jobs> jobs = std::make_shared<Jobs>();
};
} // namespace kestrelix
